// What the update dialog shows, as a pure function of the updater's events.

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'uptodate' | 'downloading' | 'downloaded' | 'error';

export interface UpdateInfo {
  version?: string;
  releaseDate?: string | null;
  releaseNotes?: string | null;
}

export interface UpdateDialogState {
  opened: boolean;
  info: UpdateInfo | null;
  percent: number;
  status: UpdateStatus;
  errorText: string;
  retryInstall: boolean;
  autoFlow: boolean;
}

export interface UpdateToast {
  title: string;
  message: string;
  color: string;
  autoClose: number;
}

export const initialUpdateDialogState: UpdateDialogState = {
  opened: false,
  info: null,
  percent: 0,
  status: 'idle',
  errorText: '',
  retryInstall: false,
  autoFlow: false,
};

export const AUTO_FAILURE_FALLBACK = '网络异常或服务器繁忙，稍后会自动重试。';
export const ERROR_FALLBACK = '网络异常或服务器繁忙，请稍后重试';

function asObject(payload: unknown): Record<string, unknown> {
  return payload !== null && typeof payload === 'object' && !Array.isArray(payload)
    ? (payload as Record<string, unknown>)
    : {};
}

// The next state for one event, and the toast to show with it, if any.
export function reduceUpdateEvent(
  state: UpdateDialogState,
  type: string,
  rawPayload: unknown,
): { state: UpdateDialogState; toast?: UpdateToast } {
  const payload = asObject(rawPayload);
  switch (type) {
    case 'update-checking':
      return { state: { ...state, status: 'checking', opened: payload.manual === true ? true : state.opened } };
    case 'update-available': {
      const info = payload as UpdateInfo;
      if (payload.auto === true) {
        return {
          state: { ...state, info, status: 'available', autoFlow: true },
          toast: {
            title: '正在自动更新',
            message: `发现新版本 ${String(info.version ?? '')}，正在后台下载，完成后将自动重启完成安装。`,
            color: 'blue',
            autoClose: 6000,
          },
        };
      }
      return { state: { ...state, info, status: 'available', autoFlow: false, opened: true } };
    }
    case 'update-not-available':
      return payload.manual === true
        ? { state: { ...state, status: 'uptodate', opened: true } }
        : { state: { ...state, status: 'idle' } };
    case 'update-progress': {
      const percent = typeof payload.percent === 'number' ? Math.floor(payload.percent) : 0;
      return { state: { ...state, status: 'downloading', percent } };
    }
    case 'update-downloaded':
      if (payload.auto === true || state.autoFlow) {
        return {
          state: { ...state, status: 'downloaded', autoFlow: false, opened: false },
          toast: { title: '更新下载完成', message: '应用将自动重启完成安装。', color: 'green', autoClose: 5000 },
        };
      }
      return { state: { ...state, status: 'downloaded', opened: true } };
    case 'update-error': {
      const message = typeof payload.message === 'string' ? payload.message : JSON.stringify(rawPayload);
      const next: UpdateDialogState = {
        ...state,
        status: 'error',
        retryInstall: Boolean(payload.retryInstall),
        errorText: message,
      };
      if (state.autoFlow && payload.manual !== true) {
        return {
          state: { ...next, autoFlow: false },
          toast: { title: '自动更新失败', message: message || AUTO_FAILURE_FALLBACK, color: 'orange', autoClose: 6000 },
        };
      }
      return { state: payload.manual === true ? { ...next, opened: true } : next };
    }
    default:
      return { state };
  }
}

// The modal's close controls do nothing while the program is about to restart for the installation.
export function closeDialog(state: UpdateDialogState): UpdateDialogState {
  return state.status === 'downloaded' ? state : { ...state, opened: false };
}

// Whether release notes have anything to show.
export function hasNotes(info: UpdateInfo | null): info is UpdateInfo & { releaseNotes: string } {
  return typeof info?.releaseNotes === 'string' && info.releaseNotes.trim() !== '';
}

import { describe, expect, it } from 'vitest';
import { closeDialog, initialUpdateDialogState, reduceUpdateEvent, type UpdateDialogState } from './updateDialogState';

function run(events: [string, unknown][], start: UpdateDialogState = initialUpdateDialogState) {
  let state = start;
  const toasts: string[] = [];
  for (const [type, payload] of events) {
    const next = reduceUpdateEvent(state, type, payload);
    state = next.state;
    if (next.toast) toasts.push(`${next.toast.title}|${next.toast.message}|${next.toast.color}|${next.toast.autoClose}`);
  }
  return { state, toasts };
}

describe('update dialog events', () => {
  it('walks a manual check to up-to-date, and leaves background checks closed', () => {
    const manual = run([
      ['update-checking', { manual: true }],
      ['update-not-available', { manual: true }],
    ]);
    expect(manual.state).toMatchObject({ opened: true, status: 'uptodate' });
    const background = run([
      ['update-checking', { manual: false }],
      ['update-not-available', { manual: false }],
    ]);
    expect(background.state).toMatchObject({ opened: false, status: 'idle' });
  });

  it('offers the retry as an installation when a package waits', () => {
    const { state } = run([
      ['update-error', { manual: true, message: '更新正在下载或等待安装，请完成当前更新', retryInstall: true }],
    ]);
    expect(state).toMatchObject({ opened: true, status: 'error', retryInstall: true });
  });

  it('announces the automatic mode with toasts and keeps the modal closed', () => {
    const { state, toasts } = run([
      ['update-available', { auto: true, version: '2.2.0', releaseDate: null, releaseNotes: null }],
      ['update-progress', { percent: 41.9, total: 100, transferred: 41 }],
      ['update-error', { manual: false, message: '' }],
      ['update-error', { manual: false, message: 'x' }],
    ]);
    expect(state.opened).toBe(false);
    expect(toasts).toEqual([
      '正在自动更新|发现新版本 2.2.0，正在后台下载，完成后将自动重启完成安装。|blue|6000',
      '自动更新失败|网络异常或服务器繁忙，稍后会自动重试。|orange|6000',
    ]);
    const downloaded = run(
      [['update-downloaded', { auto: false }]],
      { ...initialUpdateDialogState, autoFlow: true, opened: true },
    );
    expect(downloaded.state).toMatchObject({ opened: false, status: 'downloaded', autoFlow: false });
    expect(downloaded.toasts).toEqual(['更新下载完成|应用将自动重启完成安装。|green|5000']);
  });

  it('opens for a manual error during the automatic mode', () => {
    const { state, toasts } = run(
      [['update-error', { manual: true, message: '更新地址无效' }]],
      { ...initialUpdateDialogState, autoFlow: true },
    );
    expect(toasts).toEqual([]);
    expect(state).toMatchObject({ opened: true, errorText: '更新地址无效' });
  });

  it('reads progress without percent as 0 and non-object payloads as empty', () => {
    expect(run([['update-progress', {}]]).state.percent).toBe(0);
    expect(run([['update-progress', null]]).state).toMatchObject({ status: 'downloading', percent: 0 });
    expect(run([['update-error', 'boom']]).state.errorText).toBe('"boom"');
  });

  it('stays open while the package is being installed', () => {
    const downloaded = run([['update-downloaded', { auto: false }]]).state;
    expect(downloaded.opened).toBe(true);
    expect(closeDialog(downloaded).opened).toBe(true);
    expect(closeDialog({ ...downloaded, status: 'error' }).opened).toBe(false);
  });
});

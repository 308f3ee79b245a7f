// The notifications of the item actions.
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../../shell/electronAPI';

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function showFilesGone(): void {
  notifications.show({
    title: '文件不可访问',
    message: '原文件已不存在或无法访问，对应的剪贴板条目已自动清除',
    color: 'orange',
    autoClose: 4000,
  });
}

// The two outcomes of a files entry whose files vanished; false for any other failure.
export function showFilesOutcome(message: string): boolean {
  if (message.includes('文件不可访问')) {
    showFilesGone();
    return true;
  }
  if (message.includes('置顶/收藏被保留')) {
    notifications.show({
      title: '文件不可用',
      message: '文件已不存在或无法访问；因条目已置顶/收藏，未被自动清除',
      color: 'blue',
      autoClose: 4000,
    });
    return true;
  }
  return false;
}

export async function pasteEntry(content: string, contentType: string, recordId?: number): Promise<void> {
  try {
    await electronAPI.pasteItem(content, contentType, recordId);
  } catch (e) {
    if (showFilesOutcome(errorText(e))) return;
    console.error('粘贴失败:', e);
    notifications.show({
      title: '粘贴失败',
      message: '目标应用可能以管理员权限运行，无法向其发送按键。可在“设置 → 通用 → 启动与权限”开启“以管理员身份运行”。',
      color: 'red',
      autoClose: 5000,
    });
  }
}

export async function copyEntry(content: string, contentType: string, recordId: number): Promise<void> {
  try {
    await electronAPI.copyItem(content, contentType, recordId);
  } catch (e) {
    const message = errorText(e);
    if (showFilesOutcome(message)) return;
    notifications.show({ title: '复制失败', message, color: 'red', autoClose: 3000 });
  }
}

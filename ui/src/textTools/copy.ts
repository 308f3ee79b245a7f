import { notifications } from '@mantine/notifications';
import { electronAPI } from '../shell/electronAPI';

// Puts a piece of text (not a history entry) on the clipboard through the core.
export function copyTextToClipboard(text: string, onSuccess?: () => void): Promise<void> {
  return electronAPI.copyItem(text, 'text').then(
    () => onSuccess?.(),
    (e: unknown) => {
      notifications.show({ title: '复制失败', message: e instanceof Error ? e.message : String(e), color: 'red' });
    },
  );
}

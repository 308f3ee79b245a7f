import { notifications } from '@mantine/notifications';

type FlushHandler = () => Promise<void>;

let handler: FlushHandler | null = null;

// The notes editor registers how to save the open note; one handler per window.
export function registerNotesFlushHandler(fn: FlushHandler): () => void {
  handler = fn;
  return () => {
    if (handler === fn) handler = null;
  };
}

export function flushPendingNote(): Promise<void> {
  return handler ? handler() : Promise.resolve();
}

// Runs `action` only once the open note is saved; a failed save keeps the editor as it is.
export async function runAfterNotesFlush(action: () => unknown): Promise<void> {
  try {
    await flushPendingNote();
  } catch (e) {
    notifications.show({
      color: 'red',
      title: '便签尚未保存',
      message: `已保留当前编辑内容，请处理保存问题后重试。${e instanceof Error ? e.message : String(e)}`,
    });
    return;
  }
  await action();
}

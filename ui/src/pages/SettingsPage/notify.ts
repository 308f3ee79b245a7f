import { notifications } from '@mantine/notifications';

export function notifyDone(title: string, message: string, autoClose = 3000): void {
  notifications.show({ title, message, color: 'green', autoClose });
}

export function notifyFailed(title: string, e: unknown): void {
  notifications.show({ title, message: e instanceof Error ? e.message : String(e), color: 'red', autoClose: 4000 });
}

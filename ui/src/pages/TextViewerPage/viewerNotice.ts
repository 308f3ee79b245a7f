import { notifications, type NotificationData } from '@mantine/notifications';

// The viewer's notices rise at the bottom: its title row at the top holds the buttons used next.
export function showViewerNotice(data: NotificationData): void {
  notifications.show({ position: 'bottom-center', ...data });
}

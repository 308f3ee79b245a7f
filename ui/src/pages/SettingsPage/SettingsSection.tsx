import type { ReactNode } from 'react';
import { Group, Text } from '@mantine/core';

export interface SettingsSectionProps {
  title: string;
  hint?: string;
  actions?: ReactNode;
  children: ReactNode;
}

export function SettingsSection({ title, hint, actions, children }: SettingsSectionProps) {
  return (
    <section className="vx-settings-section">
      <Group justify="space-between" wrap="nowrap" gap={8}>
        <div>
          <Text className="vx-settings-section-title" fw={600} size="sm">
            {title}
          </Text>
          {hint && (
            <Text size="xs" c="dimmed">
              {hint}
            </Text>
          )}
        </div>
        {actions}
      </Group>
      <div className="vx-settings-surface">{children}</div>
    </section>
  );
}

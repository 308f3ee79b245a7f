import { Stack, Switch } from '@mantine/core';
import { HotkeyInput } from './HotkeyInput';
import { SettingsSection } from './SettingsSection';
import type { EditableSettings } from './settingsRules';
import type { Edit } from './workingCopy';

type ViewKey = 'clipboardHotkey' | 'favoritesHotkey' | 'snippetsHotkey' | 'notesHotkey' | 'passwordsHotkey';

const VIEW_SHORTCUTS: [ViewKey, string][] = [
  ['clipboardHotkey', '剪贴板快捷键'],
  ['favoritesHotkey', '收藏快捷键'],
  ['snippetsHotkey', '常用语快捷键'],
  ['notesHotkey', '便签快捷键'],
  ['passwordsHotkey', '密码库快捷键'],
];

function withElement(list: string[], index: number, value: string): string[] {
  const next = [...list];
  next[index] = value;
  return next;
}

export function HotkeysTab({ draft, edit }: { draft: EditableSettings; edit: Edit }) {
  return (
    <Stack gap="md">
      <SettingsSection title="全局快捷键" hint="设置面板和 Win+V 的快捷键">
        <HotkeyInput label="面板快捷键" value={draft.hotkey} onChange={(hotkey) => edit({ hotkey })} />
        <Switch label="接管 Win+V" checked={draft.winVTakeover} onChange={(e) => edit({ winVTakeover: e.currentTarget.checked })} />
      </SettingsSection>
      <SettingsSection title="页签直达">
        {VIEW_SHORTCUTS.map(([key, label]) => (
          <HotkeyInput key={key} label={label} value={draft[key]} onChange={(value) => edit({ [key]: value })} />
        ))}
      </SettingsSection>
      <SettingsSection title="快速粘贴">
        <Switch
          label="启用快速粘贴"
          checked={draft.quickPasteEnabled}
          onChange={(e) => edit({ quickPasteEnabled: e.currentTarget.checked })}
        />
        {draft.quickPasteHotkeys.map((value, i) => (
          <HotkeyInput
            key={`quick-${i}`}
            label={`第 ${i + 1} 条快捷键`}
            value={value}
            onChange={(v) => edit((d) => ({ ...d, quickPasteHotkeys: withElement(d.quickPasteHotkeys, i, v) }))}
          />
        ))}
        {draft.pinnedPasteHotkeys.map((value, i) => (
          <HotkeyInput
            key={`pinned-${i}`}
            label={`置顶第 ${i + 1} 条快捷键`}
            value={value}
            onChange={(v) => edit((d) => ({ ...d, pinnedPasteHotkeys: withElement(d.pinnedPasteHotkeys, i, v) }))}
          />
        ))}
      </SettingsSection>
    </Stack>
  );
}

import { Select, Slider, Stack, Switch, Text } from '@mantine/core';
import { DEFAULT_SETTINGS } from '../../shell/settingsStore';
import { SettingNumberInput } from './SettingNumberInput';
import { SettingsSection } from './SettingsSection';
import { runAsAdminDescription, type AdminFacts, type EditableSettings } from './settingsRules';
import type { Edit } from './workingCopy';

const THEME_OPTIONS = [
  { value: 'system', label: '跟随系统' },
  { value: 'light', label: '浅色' },
  { value: 'dark', label: '深色' },
  { value: 'mint', label: '薄荷绿' },
  { value: 'paper', label: '米黄纸感' },
  { value: 'morandi', label: '莫兰迪灰蓝' },
  { value: 'night', label: '靛蓝夜空' },
  { value: 'sakura', label: '樱花粉' },
];

const FONT_OPTIONS = [
  { value: 'Consolas', label: 'Consolas（等宽·默认）' },
  { value: 'Cascadia Mono', label: 'Cascadia Mono（等宽）' },
  { value: 'Courier New', label: 'Courier New（等宽）' },
  { value: 'Lucida Console', label: 'Lucida Console（等宽）' },
  { value: 'Microsoft YaHei', label: '微软雅黑（中文友好）' },
  { value: 'SimSun', label: '宋体（中文）' },
];

type ChoiceKey = 'summonPosition' | 'cursorAnchor' | 'theme' | 'previewFontFamily';

export interface GeneralTabProps {
  draft: EditableSettings;
  edit: Edit;
  admin: AdminFacts | null;
}

function Labelled({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <Text size="sm" mb={4}>
        {label}
      </Text>
      {children}
    </div>
  );
}

export function GeneralTab({ draft, edit, admin }: GeneralTabProps) {
  // Choosing nothing gives the key's default.
  const choose = (key: ChoiceKey) => (value: string | null) => edit({ [key]: value ?? DEFAULT_SETTINGS[key] });

  return (
    <Stack gap="md">
      <SettingsSection title="唤起位置">
        <Select
          label="唤起位置"
          allowDeselect={false}
          value={draft.summonPosition}
          onChange={choose('summonPosition')}
          data={[
            { value: 'cursor', label: '跟随光标（鼠标位置）' },
            { value: 'center', label: '屏幕中间' },
            { value: 'remember', label: '记住位置（上次关闭的位置）' },
          ]}
        />
        <Select
          label="光标锚点"
          allowDeselect={false}
          value={draft.cursorAnchor}
          onChange={choose('cursorAnchor')}
          data={[
            { value: 'topLeft', label: '窗口左上角贴鼠标（默认）' },
            { value: 'bottomLeft', label: '窗口左下角贴鼠标（窗口在鼠标上方展开）' },
          ]}
        />
      </SettingsSection>
      <SettingsSection title="启动与权限">
        <Switch label="开机自启动" checked={draft.autoStart} onChange={(e) => edit({ autoStart: e.currentTarget.checked })} />
        {admin?.adminAccount && (
          <Switch
            label="以管理员身份运行"
            description={runAsAdminDescription(draft.runAsAdmin, draft.autoStart, admin)}
            checked={draft.runAsAdmin}
            onChange={(e) => edit({ runAsAdmin: e.currentTarget.checked })}
          />
        )}
      </SettingsSection>
      <SettingsSection title="窗口外观">
        <Select label="主题" allowDeselect={false} value={draft.theme} onChange={choose('theme')} data={THEME_OPTIONS} />
        <Labelled label={`窗口背景不透明度：${Math.round(draft.windowBgOpacity)}%`}>
          <Slider min={20} max={100} step={1} value={draft.windowBgOpacity} onChange={(windowBgOpacity) => edit({ windowBgOpacity })} label={null} />
        </Labelled>
      </SettingsSection>
      <SettingsSection title="便签编辑器">
        <Labelled label={`便签正文行高：${draft.notesLineHeight.toFixed(2)}`}>
          <Slider min={1} max={2} step={0.05} precision={2} value={draft.notesLineHeight} onChange={(notesLineHeight) => edit({ notesLineHeight })} label={null} />
        </Labelled>
      </SettingsSection>
      <SettingsSection title="预览窗口">
        <SettingNumberInput label="窗口宽度" min={480} max={1600} step={20} name="previewWinWidth" draft={draft} edit={edit} />
        <SettingNumberInput label="窗口高度" min={360} max={1200} step={20} name="previewWinHeight" draft={draft} edit={edit} />
        <Labelled label={`正文字号：${draft.previewFontSize}px`}>
          <Slider min={10} max={24} step={1} value={draft.previewFontSize} onChange={(previewFontSize) => edit({ previewFontSize })} label={null} />
        </Labelled>
        <Select label="正文字体" allowDeselect={false} value={draft.previewFontFamily} onChange={choose('previewFontFamily')} data={FONT_OPTIONS} />
        <Labelled label={`正文行高：${draft.previewLineHeight.toFixed(2)}`}>
          <Slider
            min={1.2}
            max={2.2}
            step={0.05}
            precision={2}
            value={draft.previewLineHeight}
            onChange={(previewLineHeight) => edit({ previewLineHeight })}
            label={null}
          />
        </Labelled>
        <Switch
          label="默认自动换行"
          checked={draft.previewDefaultWrap}
          onChange={(e) => edit({ previewDefaultWrap: e.currentTarget.checked })}
        />
      </SettingsSection>
    </Stack>
  );
}

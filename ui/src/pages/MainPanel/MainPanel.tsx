import { Tabs } from '@mantine/core';
import { PANEL_TABS, usePanelStore, type PanelTab } from '../../shell/panelStore';

const TAB_LABELS: Record<PanelTab, string> = {
  clipboard: '剪贴板',
  favorites: '收藏',
  snippets: '常用语',
  notes: '便签',
};

export interface MainPanelProps {
  notesDetached: boolean;
  onDetachNotes: () => void;
}

export default function MainPanel({ notesDetached }: MainPanelProps) {
  const activeTab = usePanelStore((s) => s.activeTab);
  const setActiveTab = usePanelStore((s) => s.setActiveTab);
  const tabs = PANEL_TABS.filter((tab) => tab !== 'notes' || !notesDetached);
  return (
    <Tabs
      className="vx-page"
      data-page="main-panel"
      value={activeTab}
      onChange={(value) => value && setActiveTab(value as PanelTab)}
      keepMounted={false}
    >
      <Tabs.List>
        {tabs.map((tab) => (
          <Tabs.Tab key={tab} value={tab}>
            {TAB_LABELS[tab]}
          </Tabs.Tab>
        ))}
      </Tabs.List>
      {tabs.map((tab) => (
        <Tabs.Panel key={tab} value={tab} data-tab={tab}>
          {null}
        </Tabs.Panel>
      ))}
    </Tabs>
  );
}

import { useEffect, useRef, useState } from 'react';
import { ActionIcon, Button, Group, ScrollArea, Tabs, Text } from '@mantine/core';
import { IconArrowLeft } from '@tabler/icons-react';
import { useNavigate } from 'react-router';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { AboutTab, type AppFacts } from './AboutTab';
import { DataTab } from './DataTab';
import { GeneralTab } from './GeneralTab';
import { HotkeysTab } from './HotkeysTab';
import type { AdminFacts } from './settingsRules';
import { useStatistics } from './statistics';
import { useWorkingCopy } from './workingCopy';
import './settingsPage.css';

const ignore = () => {};

// Version, build kind, serial number and the administrator facts; a failed call leaves its field empty.
function useAppFacts() {
  const [facts, setFacts] = useState<AppFacts>({ version: null, portable: false, serial: null });
  const [admin, setAdmin] = useState<AdminFacts | null>(null);
  useEffect(() => {
    electronAPI.getAppVersion().then((version: string) => setFacts((f) => ({ ...f, version })), ignore);
    electronAPI.isPortableBuild().then((portable: boolean) => setFacts((f) => ({ ...f, portable: portable === true })), ignore);
    electronAPI.getSerialNumber().then((serial: string) => setFacts((f) => ({ ...f, serial })), ignore);
    electronAPI.getDiagnostics().then(
      (env: Partial<AdminFacts>) =>
        setAdmin({ elevated: env?.elevated === true, adminAccount: env?.adminAccount === true, uacDisabled: env?.uacDisabled === true }),
      ignore,
    );
  }, []);
  return { facts, admin };
}

// Escape leaves the page unless something inside it takes it: a dialog, an open select list, or a
// shortcut field (which stops the key). A list closes itself on the same key before the page hears
// it, so whether one was open is noted on the way down, before any handler has run.
const TAKES_ESCAPE = '.mantine-Modal-root [role="dialog"], [aria-expanded="true"], [data-mantine-stop-propagation]';

function useEscapeBack(back: () => void) {
  useEffect(() => {
    let taken = false;
    const note = (e: KeyboardEvent) => {
      if (e.key === 'Escape') taken = document.querySelector(TAKES_ESCAPE) !== null;
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || taken) return;
      back();
    };
    window.addEventListener('keydown', note, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', note, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [back]);
}

export default function SettingsPage() {
  const navigate = useNavigate();
  const isLoading = useSettingsStore((s) => s.isLoading);
  const { draft, edit, save, replace } = useWorkingCopy();
  const { stats, reload: reloadStats } = useStatistics();
  const { facts, admin } = useAppFacts();
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  const back = useRef(() => navigate('/')).current;
  const [tab, setTab] = useState<string | null>('hotkeys');
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void useSettingsStore.getState().loadSettings();
    return () => clearTimeout(savedTimer.current);
  }, []);
  useEscapeBack(back);

  // Each tab opens at its own top, not at the offset the one before was scrolled to.
  const chooseTab = (value: string | null) => {
    if (!value || value === tab) return;
    body.current?.scrollTo({ top: 0 });
    setTab(value);
  };

  const onSave = async () => {
    setSaveError(null);
    setSaved(false);
    setSaving(true);
    try {
      await save();
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 2000);
      reloadStats();
    } catch (e) {
      setSaveError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="vx-page vx-settings" data-page="settings-page">
      <header className="vx-settings-header">
        <ActionIcon variant="subtle" color="gray" title="返回" aria-label="返回" onClick={back}>
          <IconArrowLeft size={16} />
        </ActionIcon>
        <Text fw={600} size="sm">
          设置
        </Text>
        <div className="vx-settings-drag" />
      </header>
      <Tabs value={tab} onChange={chooseTab} className="vx-settings-tabs" keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="hotkeys">快捷键</Tabs.Tab>
          <Tabs.Tab value="general">通用</Tabs.Tab>
          <Tabs.Tab value="data">数据</Tabs.Tab>
          <Tabs.Tab value="about">关于</Tabs.Tab>
        </Tabs.List>
        {saveError && (
          <Text size="xs" c="red" className="vx-settings-error" role="alert">
            {saveError}
          </Text>
        )}
        <ScrollArea className="vx-settings-body" type="auto" offsetScrollbars viewportRef={body}>
          <Tabs.Panel value="hotkeys">
            <HotkeysTab draft={draft} edit={edit} />
          </Tabs.Panel>
          <Tabs.Panel value="general">
            <GeneralTab draft={draft} edit={edit} admin={admin} />
          </Tabs.Panel>
          <Tabs.Panel value="data">
            <DataTab draft={draft} edit={edit} stats={stats} reloadStats={reloadStats} />
          </Tabs.Panel>
          <Tabs.Panel value="about">
            <AboutTab draft={draft} edit={edit} facts={facts} onReset={replace} />
          </Tabs.Panel>
        </ScrollArea>
      </Tabs>
      <Group className="vx-settings-footer" justify="flex-end" gap="xs">
        <Button size="xs" variant="default" onClick={back}>
          取消
        </Button>
        <Button size="xs" onClick={() => void onSave()} loading={saving || isLoading} color={saved ? 'green' : undefined}>
          {saved ? '已保存' : '保存'}
        </Button>
      </Group>
    </div>
  );
}

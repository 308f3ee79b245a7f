import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Group, Modal, ScrollArea, SegmentedControl, Stack, Text, TextInput, Tooltip } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../shell/electronAPI';
import {
  DEFAULT_CUSTOM_SEPARATOR,
  dragSelection,
  invertSelection,
  JOINERS,
  joinSelected,
  SHOWN_CHUNK_LIMIT,
  SPLIT_MODES,
  splitChunks,
  splitStatusLine,
  type SplitMode,
} from './split';
import './textTools.css';

export interface SplitWordsDialogProps {
  opened: boolean;
  content: string;
  onClose: () => void;
  onPaste: (text: string) => void;
}

interface Drag {
  start: number;
  add: boolean;
  base: Set<number>;
}

export function SplitWordsDialog({ opened, content, onClose, onPaste }: SplitWordsDialogProps) {
  const [mode, setMode] = useState<SplitMode>('char');
  const [separator, setSeparator] = useState(DEFAULT_CUSTOM_SEPARATOR);
  const [joinerIndex, setJoinerIndex] = useState('0');
  const joiner = JOINERS[Number(joinerIndex)]?.value ?? '';
  const [selected, setSelected] = useState<Set<number>>(() => new Set());
  const drag = useRef<Drag | null>(null);
  const separatorField = useRef<HTMLInputElement>(null);

  const chunks = useMemo(() => (opened ? splitChunks(content, mode, separator) : []), [opened, content, mode, separator]);
  const shown = chunks.length > SHOWN_CHUNK_LIMIT ? chunks.slice(0, SHOWN_CHUNK_LIMIT) : chunks;
  const joined = useMemo(() => joinSelected(shown, selected, joiner), [shown, selected, joiner]);

  useEffect(() => {
    const end = () => {
      drag.current = null;
    };
    window.addEventListener('mouseup', end);
    return () => window.removeEventListener('mouseup', end);
  }, []);

  const clearSelection = () => setSelected(new Set());

  const close = () => {
    clearSelection();
    onClose();
  };

  const changeMode = (value: string) => {
    setMode(value as SplitMode);
    clearSelection();
    if (value === 'custom') {
      electronAPI.requestWindowFocus().catch(() => {});
      setTimeout(() => separatorField.current?.focus(), 80);
    }
  };

  const pressChunk = (index: number, e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const add = !selected.has(index);
    drag.current = { start: index, add, base: new Set(selected) };
    setSelected(dragSelection(selected, index, index, add));
  };

  const enterChunk = (index: number, e: React.MouseEvent) => {
    const d = drag.current;
    if (!d) return;
    if ((e.buttons & 1) === 0) {
      drag.current = null;
      return;
    }
    setSelected(dragSelection(d.base, d.start, index, d.add));
  };

  const copySelected = async () => {
    if (!joined) return;
    try {
      await electronAPI.copyItem(joined, 'text');
      clearSelection();
      onClose();
    } catch (e) {
      console.error('拆词复制失败:', e);
      notifications.show({ title: '复制失败', message: '所选内容未能写入剪贴板，请重试。', color: 'red', autoClose: 4000 });
    }
  };

  const pasteSelected = () => {
    if (!joined) return;
    clearSelection();
    onClose();
    onPaste(joined);
  };

  return (
    <Modal opened={opened} onClose={close} title="拆词" size="lg" centered>
      <Stack gap="xs">
        <Group gap="xs" wrap="nowrap">
          <SegmentedControl size="xs" data={SPLIT_MODES} value={mode} onChange={changeMode} />
          {mode === 'custom' && (
            <TextInput
              ref={separatorField}
              size="xs"
              w={140}
              placeholder="分隔符，如 、"
              value={separator}
              onChange={(e) => {
                setSeparator(e.currentTarget.value);
                clearSelection();
              }}
            />
          )}
        </Group>
        <ScrollArea.Autosize mah={300} type="auto">
          {shown.length === 0 ? (
            <Text size="sm" c="dimmed" ta="center" py="md">
              没有可拆分的内容
            </Text>
          ) : (
            <Box className="vx-split-chunks">
              {shown.map((chunk, i) => (
                <span
                  key={i}
                  className={selected.has(i) ? 'vx-split-chunk is-selected' : 'vx-split-chunk'}
                  onMouseDown={(e) => pressChunk(i, e)}
                  onMouseEnter={(e) => enterChunk(i, e)}
                >
                  {chunk}
                </span>
              ))}
            </Box>
          )}
        </ScrollArea.Autosize>
        <Text size="xs" c="dimmed" data-testid="split-status">
          {splitStatusLine(chunks.length, selected.size, joined.length)}
        </Text>
        {selected.size > 0 && (
          <Box className="vx-split-joined">
            <Text size="sm">{joined}</Text>
          </Box>
        )}
        <Group gap="xs" justify="space-between">
          <Group gap={6}>
            <Button size="compact-xs" variant="default" disabled={shown.length === 0} onClick={() => setSelected(new Set(shown.keys()))}>
              全选
            </Button>
            <Button
              size="compact-xs"
              variant="default"
              disabled={selected.size === 0}
              onClick={() => setSelected(invertSelection(selected, shown.length))}
            >
              反选
            </Button>
            <Button size="compact-xs" variant="default" disabled={selected.size === 0} onClick={clearSelection}>
              清空
            </Button>
          </Group>
          <Group gap={6} align="center">
            <Text size="xs" c="dimmed">
              合并分隔符
            </Text>
            <SegmentedControl
              size="xs"
              data={JOINERS.map((j, i) => ({ value: String(i), label: j.label }))}
              value={joinerIndex}
              onChange={setJoinerIndex}
            />
          </Group>
        </Group>
        <Group gap="xs" justify="flex-end">
          <Button variant="default" onClick={close}>
            关闭
          </Button>
          <Tooltip label="仅写入剪贴板，自行选择位置粘贴">
            <Button variant="light" disabled={!joined} onClick={() => void copySelected()}>
              复制所选
            </Button>
          </Tooltip>
          <Tooltip label="直接粘贴到之前光标所在的应用">
            <Button disabled={!joined} onClick={pasteSelected}>
              粘贴所选
            </Button>
          </Tooltip>
        </Group>
      </Stack>
    </Modal>
  );
}

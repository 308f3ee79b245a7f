import { useState, type KeyboardEvent } from 'react';
import { TextInput } from '@mantine/core';
import { captureStep } from './settingsRules';

export interface HotkeyInputProps {
  value: string;
  onChange(value: string): void;
  label?: string;
  description?: string;
  hint?: string;
  error?: string;
}

// A read-only field that records the next key combination while it has the focus.
export function HotkeyInput({
  value,
  onChange,
  label = '快捷键',
  description = '点击后按组合键；Esc 取消，Backspace 清空',
  hint = '例如 Alt+V 或 Ctrl+Shift+V',
  error,
}: HotkeyInputProps) {
  const [capturing, setCapturing] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);

  const stop = (target: HTMLInputElement) => {
    setCapturing(false);
    target.blur();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!capturing) return;
    // Every key belongs to the capture, so the page never sees Escape or a shortcut.
    e.preventDefault();
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    const step = captureStep(e);
    if (step.kind === 'ignore') return;
    if (step.kind === 'refuse') {
      setRefusal(step.error);
      return;
    }
    setRefusal(null);
    if (step.kind === 'set') onChange(step.value);
    stop(e.currentTarget);
  };

  return (
    <TextInput
      label={label}
      description={capturing ? '请按下组合键…' : description}
      placeholder={hint}
      readOnly
      value={capturing ? '' : value === '' ? '（已停用）' : value}
      error={refusal ?? error}
      styles={{ input: { fontFamily: 'Consolas, "Cascadia Mono", monospace', cursor: 'pointer' } }}
      onFocus={() => {
        setRefusal(null);
        setCapturing(true);
      }}
      onBlur={() => setCapturing(false)}
      onKeyDown={onKeyDown}
      data-capturing={capturing || undefined}
    />
  );
}

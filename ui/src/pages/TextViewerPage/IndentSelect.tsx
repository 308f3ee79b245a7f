import { Select } from '@mantine/core';
import type { Indent } from './jsonTools';

const CHOICES = [
  { value: '2', label: '2 空格' },
  { value: '4', label: '4 空格' },
  { value: 'tab', label: 'Tab' },
];

export function IndentSelect({ title, value, onChange }: { title: string; value: Indent; onChange: (v: Indent) => void }) {
  return <Select size="xs" w={90} title={title} value={value} onChange={(v) => v && onChange(v as Indent)} data={CHOICES} />;
}

import { useEffect, useState } from 'react';
import { NumberInput, type NumberInputProps } from '@mantine/core';
import { numberOrPrevious, type EditableSettings } from './settingsRules';
import type { Edit } from './workingCopy';

type NumberKey = 'previewWinWidth' | 'previewWinHeight' | 'maxItems' | 'retainDays' | 'maxPinnedItems';

export interface SettingNumberInputProps extends Omit<NumberInputProps, 'value' | 'onChange' | 'name'> {
  name: NumberKey;
  draft: EditableSettings;
  edit: Edit;
}

// Full-width digits (what a Chinese input method types) read as the digits they are.
function halfWidthDigits(text: string): string {
  return text.replace(/[\uff10-\uff19]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xfee0));
}

// A number setting: emptied or given something that is not a number it keeps its value, and it shows
// that value again once the field is left, so what the field shows is what a save stores.
export function SettingNumberInput({ name, draft, edit, onBlur, ...field }: SettingNumberInputProps) {
  const kept = draft[name];
  const [shown, setShown] = useState<string | number>(kept);
  useEffect(() => setShown(kept), [kept]);
  return (
    <NumberInput
      {...field}
      value={shown}
      // Before the field's own handling, which drops every character that is not an ASCII digit.
      onChangeCapture={(e) => {
        const field = e.target as HTMLInputElement;
        const text = halfWidthDigits(field.value);
        if (text !== field.value) field.value = text;
      }}
      onChange={(value) => {
        setShown(value);
        edit((d) => ({ ...d, [name]: numberOrPrevious(value, d[name]) }));
      }}
      onBlur={(e) => {
        setShown(kept);
        onBlur?.(e);
      }}
    />
  );
}

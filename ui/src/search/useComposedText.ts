import { useState, type ChangeEvent, type CompositionEvent } from 'react';

type Field = HTMLInputElement | HTMLTextAreaElement;

// A text field that hands its text on only when no input-method composition is under way: while a
// Chinese word is still being chosen the field shows the raw letters (ni'hao) and the page keeps working
// with the text from before; the finished word is handed on as soon as the composition ends.
export function useComposedText(value: string, onText: (text: string) => void) {
  // The field's text while a composition runs, else null.
  const [composing, setComposing] = useState<string | null>(null);
  return {
    value: composing ?? value,
    onChange: (e: ChangeEvent<Field>) => {
      const text = e.currentTarget.value;
      if ((e.nativeEvent as InputEvent).isComposing) return setComposing(text);
      setComposing(null);
      if (text !== value) onText(text);
    },
    onCompositionStart: (e: CompositionEvent<Field>) => setComposing(e.currentTarget.value),
    onCompositionEnd: (e: CompositionEvent<Field>) => {
      setComposing(null);
      if (e.currentTarget.value !== value) onText(e.currentTarget.value);
    },
  };
}

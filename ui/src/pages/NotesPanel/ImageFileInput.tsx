import type { RefObject } from 'react';
import { ACCEPTED_IMAGES } from './noteImages';

// The hidden chooser of image files for a note; reset after each choice so the same file can be chosen again.
export function ImageFileInput({ inputRef, onFiles }: { inputRef: RefObject<HTMLInputElement>; onFiles(files: File[]): void }) {
  return (
    <input
      ref={inputRef}
      type="file"
      accept={ACCEPTED_IMAGES}
      multiple
      hidden
      onChange={(e) => {
        const files = Array.from(e.currentTarget.files ?? []);
        e.currentTarget.value = '';
        if (files.length > 0) onFiles(files);
      }}
    />
  );
}

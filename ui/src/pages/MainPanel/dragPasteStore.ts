import { create } from 'zustand';

export interface DragSource {
  kind: 'record' | 'snippet';
  id: number;
  label: string;
}

export interface DragPasteState {
  // Noted at mouse down; becomes the source once the core reports a drag.
  pending: DragSource | null;
  source: DragSource | null;
  dragging: boolean;
  outside: boolean;
  notePending(source: DragSource): void;
  applyState(state: { dragging: boolean; outside: boolean }): void;
  clear(): void;
}

const IDLE = { pending: null, source: null, dragging: false, outside: false };

export const useDragPasteStore = create<DragPasteState>()((set, get) => ({
  ...IDLE,
  notePending: (pending) => set({ pending }),
  applyState({ dragging, outside }) {
    if (!dragging) {
      set(IDLE);
      return;
    }
    const { source, pending } = get();
    set({ dragging: true, outside, source: source ?? pending });
  },
  clear: () => set(IDLE),
}));

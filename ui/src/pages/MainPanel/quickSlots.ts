import type { HistoryRecord } from './records';

export interface SlotBadges {
  quick: Map<number, number>;
  pinned: Map<number, number>;
}

export interface SlotSettings {
  quickPasteEnabled: boolean;
  quickPasteHotkeys: readonly string[];
  pinnedPasteHotkeys: readonly string[];
}

const QUICK_SLOTS = 5;
const PINNED_SLOTS = 3;

// The entries the quick-paste shortcuts would paste: the first unpinned and the first pinned
// entries of the unfiltered list, numbered by slot; a slot without a shortcut shows no number.
export function quickSlotBadges(items: readonly HistoryRecord[], settings: SlotSettings, filtered: boolean): SlotBadges {
  const badges: SlotBadges = { quick: new Map(), pinned: new Map() };
  if (!settings.quickPasteEnabled || filtered) return badges;
  let unpinned = 0;
  let pinned = 0;
  for (const item of items) {
    if (item.is_pinned === 1) {
      if (pinned >= PINNED_SLOTS) continue;
      pinned++;
      if ((settings.pinnedPasteHotkeys[pinned - 1] ?? '').trim() !== '') badges.pinned.set(item.id, pinned);
    } else {
      if (unpinned >= QUICK_SLOTS) continue;
      unpinned++;
      if ((settings.quickPasteHotkeys[unpinned - 1] ?? '').trim() !== '') badges.quick.set(item.id, unpinned);
    }
    if (unpinned >= QUICK_SLOTS && pinned >= PINNED_SLOTS) break;
  }
  return badges;
}

// The data statistics of the settings page: usage and overview, loaded together.
import { useCallback, useEffect, useRef, useState } from 'react';
import { electronAPI } from '../../shell/electronAPI';

export interface DataUsage {
  dataDir: string;
  logsDir: string;
  totalBytes: number;
  files: { db: number; wal: number; settings: number; logs: number; noteMedia: number };
  counts: { history: number; snippets: number; groups: number; notes: number; passwords: number };
}

export interface ClipboardOverview {
  total: number;
  todayAdded: number;
  weekAdded: number;
  favorite: number;
  pinned: number;
  byType?: Partial<Record<'text' | 'link' | 'image' | 'video' | 'audio' | 'file', number>>;
}

export interface Statistics {
  state: 'loading' | 'ok' | 'error';
  usage: DataUsage | null;
  overview: ClipboardOverview | null;
}

export function useStatistics() {
  const [stats, setStats] = useState<Statistics>({ state: 'loading', usage: null, overview: null });
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setStats((s) => ({ ...s, state: 'loading' }));
    void Promise.allSettled([electronAPI.getDataUsage(), electronAPI.getClipboardOverview()]).then(([usage, overview]) => {
      if (mine !== generation.current) return;
      setStats(() => ({
        usage: usage.status === 'fulfilled' ? usage.value : null,
        overview: overview.status === 'fulfilled' ? overview.value : null,
        state: usage.status === 'fulfilled' ? 'ok' : 'error',
      }));
    });
  }, []);

  useEffect(reload, [reload]);
  return { stats, reload };
}

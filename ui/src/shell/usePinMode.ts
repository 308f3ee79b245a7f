import { useEffect, useRef, useState } from 'react';
import { electronAPI } from './electronAPI';

// The window's pin state as the core reports it, and a toggle that ignores clicks while one is running.
export function usePinMode(failureLog: string): [boolean, () => void] {
  const [pinMode, setPinMode] = useState(false);
  const switching = useRef(false);

  useEffect(() => {
    electronAPI.getPinMode().then((mode: unknown) => setPinMode(mode === true), () => {});
    return electronAPI.onPinModeChanged((mode) => setPinMode(mode === true));
  }, []);

  const toggle = () => {
    if (switching.current) return;
    switching.current = true;
    electronAPI
      .setPinMode(!pinMode)
      .then((mode: unknown) => setPinMode(mode === true))
      .catch((e: unknown) => console.error(failureLog, e))
      .finally(() => {
        switching.current = false;
      });
  };
  return [pinMode, toggle];
}

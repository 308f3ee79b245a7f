import { useEffect, useRef, useState } from 'react';
import { Button, type ButtonProps } from '@mantine/core';

export interface ConfirmButtonProps extends ButtonProps {
  label: string;
  armedLabel?: string;
  onConfirm(): void | Promise<void>;
}

// Runs its action on a second click within 3 s of the first; after 3 s it disarms.
export function ConfirmButton({ label, armedLabel = '再次点击确认', onConfirm, ...props }: ConfirmButtonProps) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const click = () => {
    clearTimeout(timer.current);
    if (armed) {
      setArmed(false);
      void onConfirm();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), 3000);
  };

  return (
    <Button size="xs" color="red" variant={armed ? 'filled' : 'light'} {...props} onClick={click}>
      {armed ? armedLabel : label}
    </Button>
  );
}

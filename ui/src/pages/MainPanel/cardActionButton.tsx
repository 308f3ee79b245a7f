import type { ReactNode } from 'react';
import { ActionIcon } from '@mantine/core';

export interface CardActionOptions {
  className?: string;
  color?: string;
  variant?: string;
}

// A small icon button on a list card; its click never reaches the card (a card click pastes).
export function cardActionButton(title: string, icon: ReactNode, onClick: () => void, opts: CardActionOptions = {}) {
  return (
    <ActionIcon
      className={opts.className}
      size="sm"
      variant={opts.variant ?? 'subtle'}
      color={opts.color ?? 'gray'}
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {icon}
    </ActionIcon>
  );
}

import { useEffect, useState } from 'react';

// How many of a list's cards to draw: a first batch at once, then one more batch per task until
// all are drawn. A page of a hundred cards drawn in one go is one long task before anything shows;
// in batches the first cards appear at once and input is handled between batches. Once complete,
// the list draws in full from then on (later changes touch a few cards only).
export function useProgressiveCount(total: number, batch = 20): number {
  const [count, setCount] = useState(batch);
  const complete = count >= total;
  useEffect(() => {
    if (complete) return;
    const timer = setTimeout(() => setCount((c) => c + batch), 0);
    return () => clearTimeout(timer);
  }, [count, complete, batch]);
  return Math.min(count, total);
}

// What the tests of the whole page share: each runs on fake timers, and afterwards the page is
// taken down, the spies restored and the real timers back.
import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup, screen } from '@testing-library/svelte';

export function onFakeTimers() {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
}

export const button = (name) => screen.getByRole('button', { name });

import { afterEach, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import MainPage from '../src/MainPage.svelte';

afterEach(cleanup);

it('shows the brand and sets the document title at start', () => {
  document.title = '';
  const { container } = render(MainPage);
  expect(screen.getByText('Selkwarden')).toBeTruthy();
  expect(container.querySelector('.brand .brand-dot')).not.toBeNull();
  expect(document.title).toBe('Selkwarden');
});

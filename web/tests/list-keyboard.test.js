import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { deferred, fakeApi, login, settle, startPage } from './fakes.js';
import { onFakeTimers } from './page-tests.js';

onFakeTimers();

const title = (i) => `Eintrag ${String(i).padStart(3, '0')}`;
const entries = (count) => Array.from({ length: count }, (_, i) => login(`id${i}`, title(i)));

const list = () => screen.getByRole('listbox', { name: 'Einträge' });
const option = (name) => screen.getByRole('option', { name: new RegExp(`${name}$`) });
// The title of the entry whose row has the keyboard focus, or null when no row has it.
function focusedTitle() {
  const focused = document.activeElement;
  if (focused?.getAttribute('role') !== 'option') return null;
  return focused.querySelector('.title').textContent;
}

async function openList(count) {
  const started = await startPage(fakeApi({ unlocked: true, items: entries(count) }));
  return { ...started, pane: list().closest('.pane') };
}

// Tab from the control before the list, as a person comes to it from the header.
async function tabIntoList(user) {
  screen.getByRole('button', { name: '＋ Notiz' }).focus();
  await user.tab();
}

// What the mouse wheel does: the pane scrolls and reports it.
async function scrollPaneTo(pane, top) {
  pane.scrollTop = top;
  await fireEvent.scroll(pane);
  await settle();
}

describe('the entry list as a list box', () => {
  it('names the list and gives every drawn option its place in the whole list', async () => {
    const { user } = await openList(300);
    expect(list()).toBeTruthy();
    await tabIntoList(user);
    await user.keyboard('{End}');
    const drawn = screen.getAllByRole('option');
    expect(drawn.length).toBeLessThan(100);
    for (const row of drawn) {
      const place = Number(row.getAttribute('aria-posinset'));
      expect(row.querySelector('.title').textContent).toBe(title(place - 1));
      expect(row.getAttribute('aria-setsize')).toBe('300');
    }
    expect(option(title(299)).getAttribute('aria-posinset')).toBe('300');
  });

  it('marks the selected entry, and only that one', async () => {
    const { user } = await openList(5);
    expect(screen.queryAllByRole('option', { selected: true })).toEqual([]);
    await user.click(option(title(3)));
    await settle();
    expect(screen.getAllByRole('option', { selected: true })).toEqual([option(title(3))]);
    expect(screen.getAllByRole('option', { selected: false })).toHaveLength(4);
  });
});

describe('keys in the entry list', () => {
  // Keys pressed after Tab has entered the list at its first entry; the entry focused after them.
  const cases = [
    ['ArrowDown', '{ArrowDown}', 1],
    ['ArrowDown twice, ArrowUp', '{ArrowDown}{ArrowDown}{ArrowUp}', 1],
    ['ArrowUp at the first entry', '{ArrowUp}', 0],
    ['End', '{End}', 299],
    ['ArrowDown at the last entry', '{End}{ArrowDown}', 299],
    ['End, ArrowUp', '{End}{ArrowUp}', 298],
    ['End, Home', '{End}{Home}', 0],
    ['PageUp at the first entry', '{PageUp}', 0],
    ['PageDown at the last entry', '{End}{PageDown}', 299],
  ];
  it.each(cases)('%s', async (_, keys, focused) => {
    const { user } = await openList(300);
    await tabIntoList(user);
    expect(focusedTitle()).toBe(title(0));
    await user.keyboard(keys);
    expect(focusedTitle()).toBe(title(focused));
  });

  it('moves by one page with PageDown and PageUp', async () => {
    const { user } = await openList(300);
    await tabIntoList(user);
    await user.keyboard('{PageDown}');
    const page = Number(document.activeElement.getAttribute('aria-posinset')) - 1;
    expect(page).toBeGreaterThan(1);
    await user.keyboard('{PageDown}');
    expect(focusedTitle()).toBe(title(2 * page));
    await user.keyboard('{PageUp}');
    expect(focusedTitle()).toBe(title(page));
    await user.keyboard('{End}{PageUp}');
    expect(focusedTitle()).toBe(title(299 - page));
  });

  it('walks through every entry with ArrowDown, past the rows drawn at the start', async () => {
    const { user } = await openList(120);
    await tabIntoList(user);
    const seen = [focusedTitle()];
    for (let i = 1; i < 120; i++) {
      await user.keyboard('{ArrowDown}');
      seen.push(focusedTitle());
    }
    expect(seen).toEqual(entries(120).map((entry) => entry.title));
  });

  it('walks entries that share an id one by one, as the vault may hold such', async () => {
    const items = [login('a', 'Erster'), login('twin', 'Zwilling 1'), login('twin', 'Zwilling 2')];
    const { user } = await startPage(fakeApi({ unlocked: true, items }));
    expect(screen.getAllByRole('option')).toHaveLength(3);
    await tabIntoList(user);
    const seen = [focusedTitle()];
    for (const key of ['{ArrowDown}', '{ArrowDown}', '{ArrowUp}']) {
      await user.keyboard(key);
      seen.push(focusedTitle());
    }
    expect(seen).toEqual(['Erster', 'Zwilling 1', 'Zwilling 2', 'Zwilling 1']);
  });

  it('goes on from a row clicked with the mouse, before its entry has arrived', async () => {
    const answer = deferred();
    const api = fakeApi({ unlocked: true, items: entries(300), getItem: () => answer.promise });
    const { user } = await startPage(api);
    await user.click(option(title(7)));
    await user.keyboard('{ArrowDown}');
    expect(focusedTitle()).toBe(title(8));
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('%s selects the focused entry and opens it', async (_, key) => {
    const { user, api } = await openList(300);
    await tabIntoList(user);
    await user.keyboard('{End}{ArrowUp}');
    await user.keyboard(key);
    await settle();
    expect(api.callsOf('getItem')).toEqual([['id298']]);
    expect(screen.getByRole('heading').textContent).toBe(`🔑 ${title(298)}`);
    expect(option(title(298)).getAttribute('aria-selected')).toBe('true');
    expect(focusedTitle()).toBe(title(298));
  });
});

describe('Tab and the entry list', () => {
  it('is one stop: Tab enters at the first entry and the next Tab leaves the list', async () => {
    const { user } = await openList(300);
    await tabIntoList(user);
    expect(focusedTitle()).toBe(title(0));
    await user.keyboard('{ArrowDown}{ArrowDown}');
    await user.tab();
    expect(list().contains(document.activeElement)).toBe(false);
    // Coming back, the list is entered at its first entry again, as nothing is selected.
    await user.tab({ shift: true });
    expect(focusedTitle()).toBe(title(0));
  });

  it('enters at the selected entry, even when the list is scrolled far from it', async () => {
    const { user, pane } = await openList(300);
    await tabIntoList(user);
    await user.keyboard('{End}{Enter}');
    await settle();
    await user.tab();
    await scrollPaneTo(pane, 0);
    expect(screen.queryByRole('option', { name: new RegExp(`${title(200)}$`) })).toBeNull();
    await user.tab({ shift: true });
    expect(focusedTitle()).toBe(title(299));
  });

  it('keeps a focused row on its entry while the list scrolls away and back', async () => {
    const { user, pane } = await openList(10000);
    await tabIntoList(user);
    await user.keyboard('{ArrowDown}');
    const focused = document.activeElement;
    await scrollPaneTo(pane, 5000 * 54);
    // The rows around the new place are drawn; the focused row still shows its own entry.
    expect(option('Eintrag 5000')).toBeTruthy();
    expect(document.activeElement).toBe(focused);
    expect(focusedTitle()).toBe(title(1));
    await scrollPaneTo(pane, 0);
    expect(document.activeElement).toBe(focused);
    expect(focusedTitle()).toBe(title(1));
    // The next key moves on from the focused entry, not from what the pane shows.
    await scrollPaneTo(pane, 5000 * 54);
    await user.keyboard('{ArrowDown}');
    expect(focusedTitle()).toBe(title(2));
  });

  it('keeps a focused row on its entry when the list is loaded anew around it', async () => {
    const sync = deferred();
    const api = fakeApi({
      unlocked: true,
      items: entries(300),
      syncStatus: () => ({ connected: true, name: 'Anna', sub: 's', last_revision: 1 }),
      syncNow: () => sync.promise,
    });
    const { user } = await startPage(api);
    await user.click(screen.getByRole('button', { name: '⟳ Sync' }));
    await tabIntoList(user);
    await user.keyboard('{ArrowDown}{ArrowDown}');
    const focused = document.activeElement;
    // The sync brings two entries from another device that sort before the focused one.
    api.vault.items.unshift(login('neu1', 'Anfang 1'), login('neu2', 'Anfang 2'));
    sync.resolve({ revision: 2, item_count: 302 });
    await settle();
    expect(option('Anfang 1')).toBeTruthy();
    expect(document.activeElement).toBe(focused);
    expect(focusedTitle()).toBe(title(2));
    expect(focused.getAttribute('aria-posinset')).toBe('5');
    await user.keyboard('{ArrowDown}{Enter}');
    await settle();
    expect(screen.getByRole('heading').textContent).toBe(`🔑 ${title(3)}`);
  });
});

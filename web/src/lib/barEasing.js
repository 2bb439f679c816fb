// The fills of the code bars, each eased linearly over 0.9 s to the width of every new refresh.
//
// Not a CSS transition: the window draws without compositing, and a transition redraws every bar
// in each of its frames, some 60 a second, where each frame costs the window about as much as a
// large one however little changed in it. Eased here, a fill changes only when its edge reaches
// the next step of STEP_PX, and the bars change in as few frames as keep each frame small: the
// view draws up to ten changed places of one frame each on its own, and more as one rectangle
// around them all (for the bars of a grid, the whole grid of cards). So rows of bars change
// together up to ten bars, and each such group in a frame of its own. Bars out of view change
// along with any group, as nothing of them is drawn.

export const EASE_MS = 900;

// The step of a fill's width, in CSS pixels: about three steps in each second's easing of a
// 220 px bar. A step of one pixel would double the frames for a difference few eyes can see on a
// bar 4 px high; CSS pixels keep the frames the same on every display.
export const STEP_PX = 2;
// The most changed places the view draws one by one in a frame (see above).
export const BARS_PER_FRAME = 10;

// Bars whose next step is due within one frame of the group's first change with it.
const FRAME_MS = 16;
// The time between two groups' changes, so that the window draws each group in a frame of its own.
const GROUP_GAP_MS = 20;
const OUT_OF_VIEW = null;

const pageClock = {
  now: () => performance.now(),
  later(run, ms) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
  viewHeight: () => window.innerHeight,
};

class Bar {
  #fill;
  #clock;
  // The width in percent that the fill eases to, and where and when its easing began.
  to = null;
  from = 0;
  start = 0;
  // While easing: the track's width in steps, the bar's height on the page in CSS pixels
  // (OUT_OF_VIEW when it is not in view), and the steps the fill shows; due is when it next shows
  // another. Infinity once it has settled.
  #width = 0;
  row = OUT_OF_VIEW;
  #shown = 0;
  due = Infinity;

  constructor(fill, clock) {
    this.#fill = fill;
    this.#clock = clock;
  }

  get easing() {
    return this.due !== Infinity;
  }

  // The width in percent that linear easing gives at `time`.
  valueAt(time) {
    if (!this.easing) return this.to;
    const progress = Math.min(1, Math.max(0, (time - this.start) / EASE_MS));
    return this.from + (this.to - this.from) * progress;
  }

  // Starts easing to `percent` at `now`, from where the fill is at that moment. The first width
  // is shown at once, as a transition would not run for it either.
  easeTo(percent, now) {
    if (this.to === null) {
      this.#settle(percent);
      return;
    }
    if (percent === this.to) return;
    const track = this.#fill.parentElement.getBoundingClientRect();
    const from = this.valueAt(now);
    this.#width = track.width / STEP_PX;
    if (!this.easing) this.#shown = Math.round((this.#width * from) / 100);
    const inView = track.bottom > 0 && track.top < this.#clock.viewHeight();
    this.row = inView ? Math.round(track.top) : OUT_OF_VIEW;
    this.from = from;
    this.to = percent;
    this.start = now;
    this.due = this.#nextDue();
  }

  // Shows the width of `time`; past the easing's end or on its last step, the final width as the
  // percentage itself.
  step(time) {
    if (time >= this.start + EASE_MS) {
      this.#settle(this.to);
      return;
    }
    // On the middle of a step, the step it moves into: a group's bars stepped at their due times
    // all change at once.
    const direction = Math.sign(this.to - this.from);
    const shown = Math.round((this.#width * this.valueAt(time)) / 100 + direction * 1e-6);
    // The last step is the final width itself, as the percentage: a frame of its own at the
    // easing's end would cost as much as a step.
    if (shown === Math.round((this.#width * this.to) / 100)) {
      this.#settle(this.to);
      return;
    }
    if (shown !== this.#shown) {
      this.#shown = shown;
      this.#fill.style.width = `${shown * STEP_PX}px`;
    }
    this.due = this.#nextDue();
  }

  #settle(percent) {
    this.to = percent;
    this.due = Infinity;
    this.#fill.style.width = `${percent}%`;
  }

  // When the eased edge reaches the middle of the next step on its way; the end of the easing
  // when no step lies between.
  #nextDue() {
    const end = this.start + EASE_MS;
    if (!(this.#width > 0) || this.to === this.from) return end;
    const direction = Math.sign(this.to - this.from);
    const edge = ((this.#shown + direction / 2) / this.#width) * 100;
    const progress = (edge - this.from) / (this.to - this.from);
    return progress >= 1 ? end : this.start + Math.max(0, progress) * EASE_MS;
  }
}

// All bars of the page, stepped by one timer.
export class BarEasing {
  #clock;
  #bars = new Set();
  // Cancels the timer of the next turn, and when that turn comes.
  #cancel = null;
  #turnAt = Infinity;

  constructor(clock = pageClock) {
    this.#clock = clock;
  }

  // A bar's fill (the child of its track): ease(percent) gives it its next width, remove() lets
  // it go when it leaves the page.
  add(fill) {
    const bar = new Bar(fill, this.#clock);
    this.#bars.add(bar);
    return {
      ease: (percent) => {
        bar.easeTo(percent, this.#clock.now());
        if (bar.due < this.#turnAt) this.#wait();
      },
      remove: () => {
        this.#bars.delete(bar);
        if (this.#bars.size === 0) this.#stop();
      },
    };
  }

  #stop() {
    this.#cancel?.();
    this.#cancel = null;
    this.#turnAt = Infinity;
  }

  #turnIn(ms) {
    this.#stop();
    this.#turnAt = this.#clock.now() + ms;
    this.#cancel = this.#clock.later(() => this.#turn(), ms);
  }

  // Waits for the earliest due step.
  #wait() {
    let due = Infinity;
    for (const bar of this.#bars) due = Math.min(due, bar.due);
    if (due === Infinity) this.#stop();
    else this.#turnIn(Math.max(0, due - this.#clock.now()));
  }

  // Steps the group of the bar that is due first, with the bars out of view. The next turn comes
  // a frame later at the soonest, for this group or another.
  #turn() {
    this.#cancel = null;
    this.#turnAt = Infinity;
    const now = this.#clock.now();
    let first = null;
    for (const bar of this.#bars) {
      if (bar.due <= now && (!first || bar.due < first.due)) first = bar;
    }
    if (!first) {
      this.#wait();
      return;
    }
    const groupOf = this.#groups();
    const group = groupOf.get(first.row);
    let next = Infinity;
    for (const bar of this.#bars) {
      const together = bar.row === OUT_OF_VIEW || groupOf.get(bar.row) === group;
      if (together && bar.due <= now + FRAME_MS) bar.step(Math.max(now, bar.due));
      next = Math.min(next, bar.due);
    }
    if (next === Infinity) this.#stop();
    else this.#turnIn(Math.max(GROUP_GAP_MS, next - now));
  }

  // The group of each row of bars in view: rows from the top, taken together while their bars
  // number BARS_PER_FRAME at most (a longer row makes a group of its own).
  #groups() {
    const counts = new Map();
    for (const bar of this.#bars) {
      if (bar.easing && bar.row !== OUT_OF_VIEW)
        counts.set(bar.row, (counts.get(bar.row) ?? 0) + 1);
    }
    const groupOf = new Map();
    let group = 0;
    let bars = 0;
    for (const row of [...counts.keys()].sort((a, b) => a - b)) {
      const count = counts.get(row);
      if (bars > 0 && bars + count > BARS_PER_FRAME) {
        group++;
        bars = 0;
      }
      bars += count;
      groupOf.set(row, group);
    }
    return groupOf;
  }
}

// The page's bars.
export const codeBars = new BarEasing();

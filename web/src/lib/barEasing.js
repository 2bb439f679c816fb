// The fills of the code bars, each eased linearly over 0.9 s to the width of every new refresh.
//
// Not a CSS transition: the window draws without compositing, and a transition redraws every bar
// in each of its frames, some 60 a second. Each frame repaints one rectangle around all that
// changed in it, which for the bars of a grid is the whole grid of cards between them. Eased
// here, a fill changes only when its edge reaches the next device pixel, and the bars that stand
// at one height change together, one such row at a time: each frame repaints a strip as high as
// a bar. Bars out of view change along with any row, as nothing of them is repainted.

export const EASE_MS = 900;

// Bars whose next pixel is due within one frame of the row's first change with it.
const FRAME_MS = 16;
// The time between two rows' changes, so that the window draws each row in a frame of its own.
const ROW_GAP_MS = 20;
const OUT_OF_VIEW = null;

const pageClock = {
  now: () => performance.now(),
  later(run, ms) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
  pixelRatio: () => window.devicePixelRatio || 1,
  viewHeight: () => window.innerHeight,
};

class Bar {
  #fill;
  #clock;
  // The width in percent that the fill eases to, and where and when its easing began.
  to = null;
  from = 0;
  start = 0;
  // While easing: the track's width and the bar's height on the page (OUT_OF_VIEW when it is not
  // in view), in device pixels, and the device pixels the fill shows; due is when it next shows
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
    const ratio = this.#clock.pixelRatio();
    const from = this.valueAt(now);
    if (!this.easing) this.#shown = Math.round((track.width * ratio * from) / 100);
    this.#width = track.width * ratio;
    const inView = track.bottom > 0 && track.top < this.#clock.viewHeight();
    this.row = inView ? Math.round(track.top * ratio) : OUT_OF_VIEW;
    this.from = from;
    this.to = percent;
    this.start = now;
    this.due = this.#nextDue();
  }

  // Shows the width of `time`; past the easing's end, the final width as the percentage itself.
  step(time) {
    if (time >= this.start + EASE_MS) {
      this.#settle(this.to);
      return;
    }
    // On the middle of a pixel, the pixel it moves into: a row's bars stepped at their due times
    // all change at once.
    const direction = Math.sign(this.to - this.from);
    const shown = Math.round((this.#width * this.valueAt(time)) / 100 + direction * 1e-6);
    if (shown !== this.#shown) {
      this.#shown = shown;
      this.#fill.style.width = `${shown / this.#clock.pixelRatio()}px`;
    }
    this.due = this.#nextDue();
  }

  #settle(percent) {
    this.to = percent;
    this.due = Infinity;
    this.#fill.style.width = `${percent}%`;
  }

  // When the eased edge reaches the middle of the next device pixel on its way; the end of the
  // easing when no pixel lies between.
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

  // Steps the row of the bar that is due first, with the bars out of view. The next turn comes a
  // frame later at the soonest, for this row or another.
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
    let next = Infinity;
    for (const bar of this.#bars) {
      const together = bar.row === first.row || bar.row === OUT_OF_VIEW;
      if (together && bar.due <= now + FRAME_MS) bar.step(Math.max(now, bar.due));
      next = Math.min(next, bar.due);
    }
    if (next === Infinity) this.#stop();
    else this.#turnIn(Math.max(ROW_GAP_MS, next - now));
  }
}

// The page's bars.
export const codeBars = new BarEasing();

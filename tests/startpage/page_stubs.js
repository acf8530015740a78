// Injected before the start page's own scripts: a clock the test drives and a desktop channel
// whose answers the test sets. `__SETUP__` is replaced by the test's JSON set-up.
(() => {
  const setup = __SETUP__;

  // The clock. Timers fire only when the test advances time; promise callbacks run between
  // timers, as they would between the engine's own tasks.
  const real = {
    setTimeout: window.setTimeout,
    setInterval: window.setInterval,
    clearTimeout: window.clearTimeout,
    clearInterval: window.clearInterval,
    Date,
  };
  const realSetTimeout = window.setTimeout.bind(window);
  const RealDate = Date;
  let now = RealDate.parse('2026-03-02T08:00:00Z');
  let nextId = 1;
  const timers = new Map();
  const addTimer = (repeat) => (callback, delay = 0, ...args) => {
    const id = nextId++;
    const period = Math.max(1, Number(delay) || 0);
    timers.set(id, { at: now + period, period, repeat, callback, args });
    return id;
  };
  const clearTimer = (id) => {
    timers.delete(id);
  };
  window.setTimeout = addTimer(false);
  window.setInterval = addTimer(true);
  window.clearTimeout = clearTimer;
  window.clearInterval = clearTimer;
  class FakeDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() {
      return now;
    }
  }
  window.Date = FakeDate;
  const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  const nextDue = (until) => {
    let due = null;
    for (const [id, timer] of timers) {
      if (timer.at <= until && (due === null || timer.at < due[1].at)) due = [id, timer];
    }
    return due;
  };
  window.__clock = {
    get now() {
      return now;
    },
    // Runs every timer due within `ms` milliseconds, in order, then sets the time to the end.
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (let due = nextDue(end); due !== null; due = nextDue(end)) {
        const [id, timer] = due;
        now = timer.at;
        if (timer.repeat) timer.at += timer.period;
        else timers.delete(id);
        if (typeof timer.callback === 'function') timer.callback(...timer.args);
        await settle();
      }
      now = end;
      await settle();
    },
    // Runs an outside tool (the accessibility checker) on the engine's own clock.
    async withRealTime(work) {
      const fake = {};
      for (const name of Object.keys(real)) {
        fake[name] = window[name];
        window[name] = real[name];
      }
      try {
        return await work();
      } finally {
        Object.assign(window, fake);
      }
    },
    timers() {
      return [...timers.values()].map((t) => ({ in: t.at - now, period: t.period, repeat: t.repeat }));
    },
  };

  // The desktop channel. Each call is kept; a queued answer settles it at once (the last answer
  // of a queue stays for later calls), otherwise it waits for the test.
  const calls = [];
  const answers = setup.answers || {};
  window.__channel = {
    calls,
    answers,
    answer(command, list) {
      answers[command] = list;
    },
    // Settles the oldest waiting call of `command`.
    settle(command, ok, value) {
      const call = calls.find((c) => c.command === command && c.waiting);
      if (!call) return false;
      call.waiting = false;
      if (ok) call.resolve(value);
      else call.reject(value);
      return true;
    },
    log() {
      return calls.map((c) => ({ command: c.command, args: c.args, at: c.at, waiting: c.waiting }));
    },
  };
  window.__QUINDO__ = Object.freeze({
    invoke(command, args) {
      const call = { command, args: JSON.parse(JSON.stringify(args ?? null)), at: now, waiting: true };
      calls.push(call);
      return new Promise((resolve, reject) => {
        call.resolve = resolve;
        call.reject = reject;
        const queue = answers[command];
        if (queue && queue.length > 0) {
          const next = queue.length > 1 ? queue.shift() : queue[0];
          call.waiting = false;
          if (next.ok) resolve(next.value);
          else reject(next.value);
        }
      });
    },
  });

  // Lets the test wait until a key sent through the display has been handled.
  window.__keysSeen = 0;
  window.addEventListener('keyup', () => (window.__keysSeen += 1), true);
})();

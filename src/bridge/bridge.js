// Page bridge: gives the service's pages one stable object, window.QuindoDesktop, and adapts them
// to the desktop (language report, document marks, hidden elements, remember-me box).
// Runs at document start in the top frame, before the page's own scripts; it never throws into the page.
(function () {
  'use strict';
  try {
    if (window.QuindoDesktop !== undefined) return;

    // Taken now, before any page script can replace them.
    var shell = window.__QUINDO__;
    var NativePromise = Promise;
    var promiseThen = Promise.prototype.then;
    var nothing = function () {
      return undefined;
    };
    var resolved = function () {
      return NativePromise.resolve();
    };

    // Every outcome, refusal and absence of the shell included, ends in a resolved promise.
    var call = function (command, args) {
      try {
        var pending = NativePromise.resolve(shell.invoke(command, args || {}));
        return promiseThen.call(pending, nothing, nothing);
      } catch (error) {
        return resolved();
      }
    };

    var toText = function (value) {
      return value === undefined || value === null ? '' : String(value);
    };

    var toCount = function (value) {
      var number = Number(value);
      if (number !== number || number === 0) return 0;
      var whole = Math.floor(number);
      return whole < 0 ? 0 : whole;
    };

    // Argument conversion may run page code (toString, valueOf) that throws: keep that inside.
    var method = function (build) {
      return function () {
        try {
          return build.apply(undefined, arguments);
        } catch (error) {
          return resolved();
        }
      };
    };

    var desktop = Object.freeze({
      version: '__VERSION__',
      platform: '__PLATFORM__',
      notify: method(function (title, body) {
        return call('desktop_notify', { title: toText(title), body: toText(body) });
      }),
      incomingCall: method(function (title, body) {
        return call('desktop_incoming_call', { title: toText(title), body: toText(body) });
      }),
      callEnded: method(function () {
        return call('desktop_call_ended', {});
      }),
      badge: method(function (count) {
        return call('desktop_badge', { count: toCount(count) });
      }),
      status: method(function (kind, label) {
        return call('desktop_status', { text: toText(label) });
      }),
    });

    // The object stays frozen; the name stays configurable, so a classic script of the page may
    // still declare its own `const QuindoDesktop` (a global lexical name may not shadow a
    // non-configurable property of the window).
    Object.defineProperty(window, 'QuindoDesktop', {
      value: desktop,
      writable: false,
      configurable: true,
      enumerable: true,
    });

    // The start page and the other files of the application origin report no language.
    var isLocalPage = function () {
      try {
        return location.protocol === 'quindo:' || location.origin === 'quindo://localhost';
      } catch (error) {
        return true;
      }
    };

    var reportLanguage = function (root) {
      if (isLocalPage()) return;
      var lang = root.getAttribute('lang');
      if (lang === 'fr' || lang === 'en') call('desktop_language', { lang: lang });
    };

    var hideMarked = function () {
      var marked = document.querySelectorAll('[data-desktop-hide]');
      for (var i = 0; i < marked.length; i++) {
        try {
          marked[i].style.setProperty('display', 'none', 'important');
        } catch (error) {
          // an element without a style declaration stays as it is
        }
      }
    };

    var tickRemember = function () {
      var box = document.querySelector('input[data-remember]');
      if (box && !box.hasAttribute('data-desktop-set')) {
        box.checked = true;
        box.setAttribute('data-desktop-set', '1');
      }
    };

    var documentStep = function () {
      var root = document.documentElement;
      if (!root) return;
      var steps = [
        function () {
          reportLanguage(root);
        },
        function () {
          root.setAttribute('data-desktop', '1');
        },
        hideMarked,
        tickRemember,
      ];
      for (var i = 0; i < steps.length; i++) {
        try {
          steps[i]();
        } catch (error) {
          // one failing step does not keep the others from running
        }
      }
    };

    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', documentStep, { once: true });
    } else {
      documentStep();
    }
  } catch (error) {
    // nothing reaches the page
  }
})();

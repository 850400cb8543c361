// Inside a web-app window of the web desktop, new windows opened by the embedded
// application become tabs of that web-app window instead of browser windows.
(function () {
  try {
    if (window.__HXD_OPENTAB__) return;
    if (window.top === window.self) return;
    Object.defineProperty(window, "__HXD_OPENTAB__", { value: true });

    // The nearest web-app host around this frame, walking out through nested frames.
    var findHost = function () {
      try {
        var element = window.frameElement;
        while (element) {
          var box = element.closest ? element.closest("[data-hx-webapp]") : null;
          var host = box && box.__halvixPxHost;
          if (host && host.openTab) return host;
          var owner = element.ownerDocument && element.ownerDocument.defaultView;
          if (!owner || owner === window.top) return null;
          element = owner.frameElement;
        }
      } catch (e) {}
      return null;
    };
    var openAsTab = function (url, name, withName) {
      try {
        var host = findHost();
        if (!host) return false;
        if (withName) {
          host.openTab(url, name);
        } else {
          host.openTab(url);
        }
        return true;
      } catch (e) {
        return false;
      }
    };
    var realURL = function (u) {
      try {
        var text = u ? String(u) : "";
        if (text === "" || text === "about:blank" || text.indexOf("javascript:") === 0) return "";
        var anchor = document.createElement("a");
        anchor.href = text;
        // The scheme test on the resolved address also catches "JavaScript:" and leading blanks.
        if (anchor.protocol === "javascript:") return "";
        return anchor.href;
      } catch (e) {
        return "";
      }
    };

    var previousOpen = window.open;
    window.open = function (u, n, f) {
      try {
        var url = realURL(u);
        if (url !== "" && !window.__halvixPx && openAsTab(url, n, true)) {
          var noop = function () {};
          return {
            closed: false,
            opener: window,
            close: noop,
            focus: noop,
            postMessage: noop,
            location: { href: url },
            document: document,
          };
        }
      } catch (e) {}
      return previousOpen.call(window, u, n, f);
    };

    var anchorProto = window.HTMLAnchorElement.prototype;
    var previousClick = anchorProto.click;
    anchorProto.click = function () {
      try {
        if (String(this.target) === "_blank" && !window.__halvixPx) {
          var url = realURL(this.href);
          if (url !== "" && openAsTab(url)) return;
        }
      } catch (e) {}
      return previousClick.apply(this, arguments);
    };

    window.addEventListener(
      "click",
      function (e) {
        try {
          if (!e.isTrusted) return;
          var target = e.target;
          var anchor = target && target.closest ? target.closest("a[target=_blank]") : null;
          if (!anchor || window.__halvixPx) return;
          var url = realURL(anchor.href);
          if (url !== "" && openAsTab(url)) e.preventDefault();
        } catch (err) {}
      },
      true
    );
  } catch (e) {}
})();

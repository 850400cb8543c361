// Frames of another origin than the top window, and anything under the server's app
// path, may not register service workers: a worker there would answer the proxied
// application's requests from its own cache, past the client's request handling.
(function () {
  try {
    if (window.__HXD_SWGUARD__) return;
    Object.defineProperty(window, "__HXD_SWGUARD__", { value: true });
    var topOrigin;
    try {
      topOrigin = window.top.location.origin;
    } catch (e) {
      return;
    }
    if (!topOrigin) return;
    var foreign = location.origin !== topOrigin;
    var container = navigator.serviceWorker;
    if (!container) return;
    var inAppPath = function (v) {
      return String(v === null || v === undefined ? "" : v).indexOf("/app/") !== -1;
    };
    var builtinRegister = Object.getPrototypeOf(container).register;
    Object.defineProperty(container, "register", {
      configurable: true,
      writable: true,
      value: function (scriptURL, options) {
        if (foreign || inAppPath(scriptURL) || inAppPath(options && options.scope)) {
          return Promise.reject(new Error("halvix-desktop: 目标站 Service Worker 注册已禁用"));
        }
        return builtinRegister.call(container, scriptURL, options);
      },
    });
    container
      .getRegistrations()
      .then(function (registrations) {
        for (var i = 0; i < registrations.length; i++) {
          var scope = "";
          try {
            scope = registrations[i].scope;
          } catch (e) {}
          if (foreign || inAppPath(scope)) {
            try {
              registrations[i].unregister().catch(function () {});
            } catch (e) {}
          }
        }
      })
      .catch(function () {});
  } catch (e) {}
})();

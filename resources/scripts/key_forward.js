// Inside frames, reports the shortcuts that the web desktop handles itself (a lone Meta
// key, F4, Space with a modifier) to the parent window, which would otherwise never see
// them while a frame has the focus.
(function () {
  try {
    if (window.__HXD_KEYFWD__) return;
    Object.defineProperty(window, "__HXD_KEYFWD__", { value: true });
    if (window.top === window.self) return;
    var loneMeta = false;
    var isMeta = function (e) {
      return e.key === "Meta" || e.key === "OS" || e.code === "MetaLeft" || e.code === "MetaRight";
    };
    var send = function (e, phase, extra) {
      try {
        var message = {
          type: "halvix:key",
          ev: phase,
          key: e.key,
          code: e.code,
          alt: e.altKey,
          ctrl: e.ctrlKey,
          meta: e.metaKey,
          shift: e.shiftKey,
        };
        if (extra) {
          for (var k in extra) message[k] = extra[k];
        }
        window.parent.postMessage(message, "*");
      } catch (err) {}
    };
    window.addEventListener(
      "keydown",
      function (e) {
        try {
          loneMeta = isMeta(e) && !e.altKey && !e.ctrlKey && !e.shiftKey;
          if (e.key === "F4") {
            send(e, "down");
          } else if (e.code === "Space" && (e.metaKey || e.ctrlKey || e.altKey)) {
            send(e, "down");
          }
        } catch (err) {}
      },
      true
    );
    window.addEventListener(
      "keyup",
      function (e) {
        try {
          var solo = loneMeta && isMeta(e);
          loneMeta = false;
          if (solo) send(e, "up", { soloMeta: true });
        } catch (err) {}
      },
      true
    );
    window.addEventListener("blur", function () {
      loneMeta = false;
    });
  } catch (e) {}
})();

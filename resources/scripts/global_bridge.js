// Shares the web desktop's two identifiers between the frames of one host (through the
// frame's local storage and a table on the top window) and makes frames report the
// configured document referrer.
(function () {
  try {
    if (window.__HXD_GLOBAL_BRIDGE__) return;
    Object.defineProperty(window, "__HXD_GLOBAL_BRIDGE__", { value: true });
    var storageKey = "__hxd_globals__";
    var topTable = null;
    try {
      topTable = window.top.__HXD_GLOBALS__;
      if (!topTable) {
        topTable = {};
        window.top.__HXD_GLOBALS__ = topTable;
      }
    } catch (e) {
      topTable = null;
    }
    var readIds = function () {
      var ids;
      try {
        ids = JSON.parse(localStorage.getItem(storageKey) || "{}");
      } catch (e) {
        ids = {};
      }
      // Stored text that parses to something other than an object would stop every later update.
      if (!ids || typeof ids !== "object") ids = {};
      var shared = topTable && topTable[location.host];
      if (shared) {
        for (var k in shared) ids[k] = shared[k];
      }
      return ids;
    };
    var writeIds = function (ids) {
      try {
        localStorage.setItem(storageKey, JSON.stringify(ids));
      } catch (e) {}
      if (topTable) topTable[location.host] = ids;
    };
    var present = function (v) {
      return v !== null && v !== undefined;
    };

    var initial = readIds();
    if (present(initial.partnerId) || present(initial.poiId)) {
      var merged = {};
      var own = window.GLOBAL;
      if (own) {
        for (var p in own) merged[p] = own[p];
      }
      for (var q in initial) merged[q] = initial[q];
      window.GLOBAL = merged;
    }

    if (window.top !== window.self) {
      // Kept apart so that a failure here still leaves the message listener installed.
      try {
        var referrer;
        try {
          referrer = window.top.__HXD_DOC_REFERRER__;
        } catch (e) {}
        var desc = referrer && Object.getOwnPropertyDescriptor(Document.prototype, "referrer");
        if (desc && desc.get) {
          Object.defineProperty(Document.prototype, "referrer", {
            configurable: true,
            enumerable: desc.enumerable,
            get: function () {
              return referrer;
            },
          });
        }
      } catch (e) {}
    }

    window.addEventListener("message", function (event) {
      try {
        var message = event.data;
        if (!message || message.type !== "update-ql-warden-poi-info") return;
        var data = message.data;
        if (!data || (!present(data.partnerId) && !present(data.poiId))) return;
        var ids = readIds();
        var changed = false;
        ["partnerId", "poiId"].forEach(function (name) {
          if (present(data[name]) && String(data[name]) !== String(ids[name])) {
            ids[name] = String(data[name]);
            changed = true;
          }
        });
        if (changed) {
          writeIds(ids);
          if (topTable) topTable.__dirty = location.host;
        }
      } catch (e) {}
    });
  } catch (e) {}
})();

// The proxied apps the web desktop lists, as JSON text of [{id, host}], or "" when the
// list cannot be had. Evaluated by the cookie mirror in a world of the main page of its
// own, so that the page's scripts cannot answer in its place.
(async () => {
  try {
    const res = await fetch("/api/apps", { credentials: "include" });
    if (!res.ok) return "";
    const apps = await res.json();
    const out = [];
    for (const app of apps) {
      let config = app ? app.config : undefined;
      if (typeof config === "string") {
        try { config = JSON.parse(config); } catch (e) { config = {}; }
      }
      config = config ?? {};
      if (config.kind !== "proxy" || !config.desktopProxy || !config.url) continue;
      let url;
      try { url = new URL(config.url); } catch (e) { continue; }
      out.push({ id: app.id, host: url.hostname });
    }
    return JSON.stringify(out);
  } catch (e) {
    return "";
  }
})()

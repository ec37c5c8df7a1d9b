// What the focus tests share: where the focus is, a press by the keyboard
// alone, and the requests the page sends, noted as it sends them.
import { FakeHttp } from "../peers.mjs";

// Where the focus is: "body"; "hidden"; "control <name>" for a control that
// acts on a key (a Tab stop); "rest <name>" for a place that does not (a
// list, a section, a bar: tabindex=-1).
export function where(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (!el.isConnected || !el.getClientRects().length) return "hidden";
    const name = el.id || el.getAttribute("aria-label") || el.dataset.action || el.className || el.tagName;
    return (el.tabIndex >= 0 ? "control " : "rest ") + name;
  });
}

// Reaches `sel` the keyboard's way (from the control before it, so its
// ring shows) and presses `key` on it.
export async function press(page, sel, key = "Enter") {
  await page.locator(sel).first().focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press(key);
}

// Notes in window.SENT the path of every POST as the page sends it: a key's
// handler has sent its request by the time the key press is over.
export function noteSent(page) {
  return page.evaluate(() => {
    window.SENT = [];
    const send = window.fetch;
    window.fetch = (url, opts) => {
      if (opts && opts.method === "POST") SENT.push(new URL(String(url), location.href).pathname);
      return send(url, opts);
    };
  });
}

export const sent = (page, path) => page.evaluate(p => SENT.filter(x => x === p).length, path);

// An update address that answers at once until armed; armed, a check waits
// for `open()`, so the page shows it looking for as long as a test needs.
export async function heldUpdates(install) {
  const fake = await FakeHttp.start();
  let armed = false, open = null;
  fake.routes.set("/version.json", async () => {
    if (armed) await new Promise(resolve => { open = resolve; });
    return { status: 404, body: "no hay" };
  });
  install.env.KALTO_UPDATE_URL = fake.url("/version.json");
  return {
    arm: () => { armed = true; },
    open: () => { armed = false; if (open) open(); },
    close: () => fake.close(),
  };
}

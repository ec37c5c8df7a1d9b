// The page at the common window sizes, in a real browser against the real
// program: no sideways scrolling, every control inside the window and its
// card, event texts readable, tags one line high, the job tray clear of the
// content, scrolled-to cards below the header and covers at their own shape.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, SOURCE, browser, shot, which, pageOf, openClip } from "../tolvana.mjs";

const SIZES = [[1024, 700], [1280, 720], [1366, 768], [1440, 900], [1920, 1080]];
// A 30 s clip with long event texts, a won match and a death: its row has
// the tags "Victoria" and "Muerte".
const LONG = "2026-12-05/Bajas/MRV_2026-12-05_12-00-00_largo.mp4";
const SONGS = ["Una canción con un nombre larguísimo para el canal.m4a", "Segunda.m4a", "Tercera pista de prueba.m4a", "Cuarta.m4a"];
const SLOW = [[1, 2], [4, 5.5], [8, 9], [12, 13.5], [17, 18], [22, 24]];

function ffmpeg(args) {
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args]);
}

function setUp(install) {
  const file = path.join(install.clips, ...LONG.split("/"));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=30", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=30",
    "-vf", "hue=s=0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file]);
  fs.writeFileSync(file.replace(/\.mp4$/, ".json"), JSON.stringify({
    duracion: 30, audio: { microfono: "integrado" },
    eventos: [
      { tipo: "derribaste", segundo: 3.0, enemigo: "Francotirador_Del_Norte_2026" },
      { tipo: "baja", segundo: 4.0, enemigo: "xXElDestructorDeMundosXx", medallas: ["HEADSHOT"], arma: "Kar98k", nivel: 120 },
      { tipo: "baja", segundo: 8.5, enemigo: "Un enemigo con un nombre bastante largo", arma: "AK-47" },
      { tipo: "baja", segundo: 12.5, enemigo: "Tercero", arma: "MP5" },
      { tipo: "baja", segundo: 17.5, enemigo: "Cuarto", arma: "XM4" },
      { tipo: "derribo", segundo: 22.5, enemigo: "Campero_De_La_Torre" },
      { tipo: "killcam", segundo: 25.0, enemigo: "Campero_De_La_Torre" },
      { tipo: "fin_killcam", segundo: 28.0 },
      { tipo: "resultado", posicion: 1 },
    ],
  }));
  const library = path.join(install.data, "musica");
  fs.mkdirSync(library, { recursive: true });
  SONGS.forEach((name, i) => ffmpeg(["-f", "lavfi", "-i", `sine=frequency=${440 + 110 * i}:sample_rate=44100:duration=6`,
    "-c:a", "aac", "-b:a", "64k", path.join(library, name)]));
  // Two finished videos in the output folder: a vertical and a horizontal one.
  fs.mkdirSync(install.out, { recursive: true });
  const records = [["vertical", "360x640"], ["horizontal", "640x360"]].map(([formato, size]) => {
    const video = path.join(install.out, "hecho_" + formato + ".mp4");
    fs.writeFileSync(video, "");
    ffmpeg(["-f", "lavfi", "-i", `testsrc2=s=${size}:d=1`, "-frames:v", "1", video.replace(/\.mp4$/, ".jpg")]);
    return { fecha: "2026-12-05 12:30:00", clip: LONG, formato, archivo: video, duracion: 12.5, titulo: "Cuatro bajas " + formato };
  });
  fs.writeFileSync(path.join(install.out, "exportados.jsonl"), records.map(r => JSON.stringify(r) + "\n").join(""));
  // The user manual as it ships, with its tables and long lines.
  fs.mkdirSync(path.join(install.root, "manual"));
  for (const f of ["manual_es.md", "manual_en.md"]) fs.copyFileSync(path.join(SOURCE, "manual", f), path.join(install.root, "manual", f));
  // The clip belongs to the fixture's won match.
  fs.appendFileSync(path.join(install.clips, "estadisticas.jsonl"), JSON.stringify({ tipo: "muerte", clip: LONG, partida: "p1" }) + "\n");
}

async function openPage(context, install) {
  return pageOf(context, install);
}

// What lies outside the window or its card: every shown button, input,
// select and text box must sit inside the window, right of the side bar (when
// not in it) and inside the card that holds it; the page must not scroll
// sideways. Answers one line per fault.
function layoutFaults() {
  const faults = [];
  const W = window.innerWidth;
  const doc = document.documentElement;
  if (doc.scrollWidth > W) faults.push("the page is " + doc.scrollWidth + " px wide in a window of " + W);
  // The content scrolls in its own band: it must not scroll sideways either.
  const band = document.querySelector("main.content");
  if (band.scrollWidth > band.clientWidth) faults.push("the content is " + band.scrollWidth + " px wide in a band of " + band.clientWidth);
  const side = document.querySelector("aside.side").getBoundingClientRect().right;
  const name = el => el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + " «" +
    (el.innerText || el.value || el.getAttribute("aria-label") || el.title || "").trim().slice(0, 30) + "»";
  for (const el of document.querySelectorAll("button, input, select, textarea")) {
    const r = el.getBoundingClientRect();
    if (!el.getClientRects().length || r.width === 0 || r.height === 0) continue;
    if (getComputedStyle(el).visibility === "hidden") continue;
    if (r.left < -0.5 || r.right > W + 0.5) faults.push(name(el) + " outside the window: " + Math.round(r.left) + ".." + Math.round(r.right));
    else if (!el.closest("aside.side") && r.left < side - 0.5) faults.push(name(el) + " under the side bar at " + Math.round(r.left));
    const card = el.closest(".card, .dlg, .job");
    if (card) {
      const c = card.getBoundingClientRect();
      if (r.left < c.left - 0.5 || r.right > c.right + 0.5)
        faults.push(name(el) + " outside its card: " + Math.round(r.left) + ".." + Math.round(r.right) + " in " + Math.round(c.left) + ".." + Math.round(c.right));
    }
  }
  return faults;
}

async function assertLayout(page, what) {
  const faults = await page.evaluate(layoutFaults);
  assert.deepEqual(faults, [], what);
}

async function tab(page, name, ready) {
  await page.locator(`.side [data-tab="${name}"]`).click();
  await page.locator(ready).first().waitFor();
}

test("the page at the common window sizes", async t => {
  const install = new Install();
  setUp(install);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("a clip with six slow parts and four music channels", async () => {
      await openClip(page, LONG);
      const body = await page.evaluate(SONGS => ({
        id: CLIPS.detail().id,
        piezas: [{ a: 0, b: EDITOR.dur(), on: true }],
        microfono: null, juego: null,
        musica: SONGS.map((archivo, i) => ({ archivo, nombre: archivo, desde: 0, vol: 1, on: i !== 3, origen: "", credito: "", fundido: false, partes: [] })),
      }), SONGS);
      body.lentos = SLOW.map(([a, b]) => ({ a, b, evento: "" }));
      const saved = await page.evaluate(async body => (await post("/api/edicion", body)).ok, body);
      assert.equal(saved, true);
      await page.evaluate(id => CLIPS.open(id), LONG);
      await page.waitForFunction(n => EDITOR.work() && EDITOR.work().lentos.length === n && document.querySelectorAll("#edmarks .edslow").length === n &&
        document.querySelectorAll("#musLanes .lane.mus").length === 4, SLOW.length);
      assert.equal(await page.locator("#edevs .edrow").count() >= 6, true);
    });

    await t.test("the clip detail at every size", async () => {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await assertLayout(page, `clip detail at ${width}×${height}`);
        // Each event's text gets room of its own and shows whole, once the
        // detail is drawn at this size (a poll may draw it again meanwhile).
        await page.waitForFunction(() => [...document.querySelectorAll("#edevs .edrow .grow")].every(e =>
          e.getBoundingClientRect().width >= 120 && e.scrollWidth <= e.clientWidth + 1), null, { timeout: 20000 })
          .catch(() => {});
        const texts = await page.locator("#edevs .edrow .grow").evaluateAll(els => els.map(e =>
          ({ text: e.textContent, width: e.getBoundingClientRect().width, cut: e.scrollWidth > e.clientWidth + 1 })));
        for (const x of texts) {
          assert.ok(x.width >= 120 && !x.cut, `event text at ${width}×${height}: ${JSON.stringify(x)}`);
        }
        if (width === 1366) {
          await shot(page, "layout-detalle-1366", true);
          await page.locator("#edmarks").scrollIntoViewIfNeeded();
          await shot(page, "layout-lentas-1366");
        }
      }
    });

    await t.test("tags are one line high", async () => {
      await page.setViewportSize({ width: 1366, height: 768 });
      const row = page.locator(`#list .row[data-id="${LONG}"]`);
      const tags = await row.locator(".tag").allInnerTexts();
      assert.ok(tags.includes("Victoria") && tags.includes("Muerte"), JSON.stringify(tags));
      const heights = await page.locator("#list .tag, #detail .tag").evaluateAll(els => els.map(e => [e.textContent, e.getBoundingClientRect().height]));
      assert.ok(heights.length > 8);
      for (const [text, h] of heights) assert.ok(h > 0 && h <= 20, `${text}: ${h} px`);
    });

    await t.test("the director, settings, help and exports at every size", async () => {
      const views = [
        ["director", "#tab-director .card"],
        ["ajustes", "#s_video_codificador"],
        ["ayuda", "#tab-ayuda .card"],
        ["exportados", "#exports .tile"],
      ];
      for (const [name, ready] of views) {
        await tab(page, name, ready);
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          await assertLayout(page, `${name} at ${width}×${height}`);
          if (width === 1366) await shot(page, "layout-" + name + "-1366", true);
        }
      }
    });

    await t.test("a vertical cover at its own shape", async () => {
      await tab(page, "exportados", "#exports .tile");
      await page.setViewportSize({ width: 1366, height: 768 });
      // Opening the tab lists the videos again: the tiles can be replaced
      // after the first ones have loaded, so the shapes are read in the same
      // step that finds every cover loaded and laid out.
      const shapes = await (await page.waitForFunction(() => {
        const imgs = [...document.querySelectorAll("#exports .tile img")];
        const ready = imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0 &&
                                                        i.getBoundingClientRect().height > 0);
        return ready && imgs.map(i => {
          const r = i.getBoundingClientRect();
          return { src: i.getAttribute("src"), shown: r.width / r.height, own: i.naturalWidth / i.naturalHeight };
        });
      })).jsonValue();
      assert.equal(shapes.length, 2);
      for (const s of shapes) assert.ok(Math.abs(s.shown - s.own) < 0.02, JSON.stringify(s));
      const vertical = shapes.find(s => s.src.includes("vertical"));
      assert.ok(vertical.own < 1 && vertical.shown < 1, JSON.stringify(vertical));
    });

    await t.test("the jump to the networks card stops below the header", async () => {
      await page.setViewportSize({ width: 1366, height: 768 });
      await tab(page, "exportados", "#exports .tile");
      // The jump is a smooth scroll: wait for the one that ends away from the top.
      // The content scrolls in its own band, under the header.
      const scrolled = page.evaluate(() => new Promise(resolve => {
        const band = document.querySelector("main.content");
        const done = () => { if (band.scrollTop > 0) { band.removeEventListener("scrollend", done); resolve(); } };
        band.addEventListener("scrollend", done);
      }));
      await page.locator("#exports .tile").first().locator(".btn", { hasText: "YouTube" }).click();
      await page.locator("#toast", { hasText: "Primero conecta YouTube en Ajustes → Redes" }).waitFor();
      await scrolled;
      const [card, header] = await page.evaluate(() => [
        document.getElementById("redesCard").getBoundingClientRect().top,
        document.getElementById("top").getBoundingClientRect().bottom]);
      assert.ok(card >= header, `the card starts at ${card}, the header ends at ${header}`);
      assert.ok(await page.evaluate(() => document.querySelector("main.content").scrollTop > 0), "the page scrolled");
      await shot(page, "layout-redes-1366");
    });

    await t.test("the job tray leaves the list and the buttons clear", async () => {
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.locator("#navHome").click();
      // Four analyses that end in an error here (no AI key): four cards.
      const ids = (await page.locator("#list .row").evaluateAll(els => els.map(e => e.dataset.id))).slice(0, 4);
      for (const id of ids) {
        const r = await page.evaluate(id => post("/api/ia", { id }), id);
        assert.equal(r.ok, true, r.msg);
      }
      await page.evaluate(() => TRABAJOS.poll());
      await page.waitForFunction(ids => ids.every(id => TRABAJOS.list().some(j => j.clip === id && j.tipo === "ia" && !j.corriendo)), ids, { timeout: 300000 });
      await page.evaluate(() => TRABAJOS.poll());
      await page.waitForFunction(() => document.querySelectorAll("#jobs .job .x").length === 4);
      await assertLayout(page, "clips with the tray at 1024×700");
      const clear = async what => {
        const boxes = await page.evaluate(sel => {
          const tray = document.getElementById("jobs").getBoundingClientRect();
          const head = document.getElementById("top").getBoundingClientRect();
          return [...document.querySelectorAll(sel)].filter(el => el.getClientRects().length).map(el => {
            el.scrollIntoView({ block: "nearest" });
            const r = el.getBoundingClientRect();
            return { id: el.dataset.id || el.id || el.textContent.trim(), top: r.top, bottom: r.bottom, trayTop: tray.top, headBottom: head.bottom };
          });
        }, what);
        assert.ok(boxes.length > 0, what);
        for (const b of boxes) assert.ok(b.bottom <= b.trayTop + 0.5 && b.top >= b.headBottom - 0.5, JSON.stringify(b));
      };
      await clear("#list .row");
      await clear("#aiBtn");
      await shot(page, "layout-bandeja-1024");
      await tab(page, "ayuda", "#tab-ayuda .card");
      await clear("#tab-ayuda .btn");
      // Where the list column stays beside the detail, it ends above the tray
      // once it sticks under the header.
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.locator("#navHome").click();
      await clear("#list .row");
      await page.evaluate(() => { const m = document.querySelector("main.content"); m.scrollTo(0, m.scrollHeight); });
      const [listBottom, trayTop] = await page.evaluate(() => [
        document.querySelector(".left").getBoundingClientRect().bottom, document.getElementById("jobs").getBoundingClientRect().top]);
      assert.ok(listBottom <= trayTop, `the list ends at ${listBottom}, the tray starts at ${trayTop}`);
    });

    await t.test("a closed card stays closed after a reload", async () => {
      const card = page.locator("#jobs .job").first();
      const closed = await card.getAttribute("data-id");
      await card.locator(".x").click();
      await page.waitForFunction(id => ![...document.querySelectorAll("#jobs .job")].some(j => j.dataset.id === id), closed);
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll("#jobs .job").length === 3);
      const shown = await page.locator("#jobs .job").evaluateAll(els => els.map(e => e.dataset.id));
      assert.ok(!shown.includes(closed), JSON.stringify(shown));
    });

    await t.test("the full-width plus has a glyph", async () => {
      await page.locator("#list .row").first().click();
      await page.locator(".edgrid .btn", { hasText: "＋ 🎵 Música" }).waitFor();
      await page.evaluate(() => document.fonts.ready);
      const faces = await page.evaluate(() => [...document.fonts].filter(f => f.family.replace(/"/g, "") === "TlvPlus").map(f => f.status));
      assert.deepEqual(faces, ["loaded"]);
      // Drawn in the page's own font, the sign is as wide as a plus drawn in
      // our font alone, and not the width of a missing-glyph box.
      const widths = await page.evaluate(() => {
        const probe = document.createElement("span");
        document.body.append(probe);
        const w = (font, text) => { probe.style.font = font; probe.textContent = text; return probe.getBoundingClientRect().width; };
        const ui = getComputedStyle(document.body).fontFamily;
        const out = { page: w("40px " + ui, "＋"), own: w("40px TlvPlus", "＋") };
        probe.remove();
        return out;
      });
      assert.ok(Math.abs(widths.page - widths.own) < 0.5, JSON.stringify(widths));
      // The style sheet carries the font that its generator draws.
      const drawn = execFileSync("python3", [path.join(SOURCE, "assets", "font", "plus.py")]).toString().trim();
      const css = fs.readFileSync(path.join(SOURCE, "assets", "page", "style.css"), "utf-8");
      assert.equal(/data:font\/ttf;base64,([A-Za-z0-9+/=]+)/.exec(css)[1], drawn);
    });

    await t.test("no errors and nothing loaded from elsewhere", async () => {
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});

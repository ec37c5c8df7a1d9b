// The exports tab: the finished videos of the output folder. One object,
// EXPORTADOS, owns the tab's names; the rest of the page reaches only what it
// returns.
const EXPORTADOS = (() => {
  let list = [];

  async function load() {
    $("#outDir").textContent = S.salida || "";
    const answer = await get("/api/exportados");
    list = Array.isArray(answer) ? answer : [];
    if (!list.length) {
      $("#exports").innerHTML = '<p class="muted">Todavía no creas videos. Elige un clip y presiona «Crear video».</p>';
      return;
    }
    $("#exports").innerHTML = list.map((e, i) => {
      const video = String(e.archivo || "");
      const cover = "/media?f=" + encodeURIComponent(video.replace(/\.mp4$/i, ".jpg"));
      const shape = e.formato === "vertical" ? "9:16" : "16:9";
      const tags = (e.publicado || []).map((p, k) => p.red === "youtube"
        ? '<a class="tag green" role="link" tabindex="0" data-action="link" data-i="' + i + '" data-k="' + k + '">✔ YouTube</a>'
        : '<span class="tag green">✔ TikTok (bandeja)</span>').join("");
      return '<div class="tile' + (e.formato === "vertical" ? " v" : "") + '"><img loading="lazy" alt="" src="' + esc(cover) + '" data-action="cover" data-i="' + i + '">' +
        '<div class="tile-b"><b>' + esc(e.titulo || e.clip) + '</b><div class="muted small">' + esc(e.fecha) + " · " + shape + " · " + esc(e.duracion) + " s</div>" +
        '<div class="btns" data-p="' + esc(video) + '"><button class="btn sm" data-action="play">▶ Ver</button>' +
        '<button class="btn sm" data-action="folder">📂 Carpeta</button>' +
        AJUSTES.publishButtons() + "</div>" +
        (tags ? '<div class="tags">' + tags + "</div>" : "") + "</div></div>";
    }).join("");
  }

  bindActions($("#tab-exportados"), Object.assign({
    cover: el => playOut(list[Number(el.dataset.i)].archivo),
    link: el => openUrl(list[Number(el.dataset.i)].publicado[Number(el.dataset.k)].enlace),
    folderOut: () => openWhat("salida"),
  }, VIDEO_ACTIONS));

  // The videos listed, as the program gave them.
  return { load, videos: () => list };
})();

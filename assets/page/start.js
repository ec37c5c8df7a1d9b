// Start-up of the page: handlers, then status, days, clips and the timers.
// A tab chosen with the pointer takes the keyboard's place into its content.
document.querySelectorAll(".side [data-tab]").forEach(b => b.addEventListener("click", e => {
  const chosen = () => { if (e.detail > 0) bandFocus(); };
  if (gotoTab(b.dataset.tab, true, chosen)) chosen();
}));
$("#navHome").addEventListener("click", () => gotoTab("clips"));
$("#navBack").addEventListener("click", goBack);
$("#navRef").addEventListener("click", refreshView);
$("#quitBtn").addEventListener("click", quitApp);
$("#sideUpd").addEventListener("click", AYUDA.sideUpdClick);
bindActions($("#pills"), SHELL_ACTIONS);
bindActions($("#setup"), SHELL_ACTIONS);
$("#pubmodal").addEventListener("click", e => { if (e.target === $("#pubmodal")) $("#pubmodal").classList.remove("on"); });
document.addEventListener("keydown", EDITOR.key, true);
document.addEventListener("keyup", EDITOR.spaceUp, true);
dlgWatch();
document.addEventListener("keydown", bandKeys);
document.addEventListener("keydown", e => {
  if (e.key !== "Escape") return;
  for (const id of ["#pubmodal", "#libmodal", "#credmodal"]) $(id).classList.remove("on");
  $("#donPick").classList.add("hide");
  MUSICA.menuHide();
});

if (!document.activeElement || document.activeElement === document.body) bandFocus();
setHH();
window.addEventListener("resize", setHH);
setInterval(setHH, 2000);

(async () => {
  const back = pageUnstash();  // what a reload after a restart carried over
  await loadState();
  AJUSTES.unstash();
  if (AYUDA.updBusy(S.actualizacion)) AYUDA.updPoll();
  await CLIPS.loadDays();
  if (back) {
    // Unstored edits go out before the clip is drawn from what is stored.
    await EDITOR.resend(back.edits);
    CLIPS.restore(back);
    DIRECTOR.restore(back.dir);
    if (back.tab && back.tab !== "clips" && back.tab !== "ajustes" && CUR_TAB === "clips" && TABS[back.tab]) gotoTab(back.tab, false);
  }
  await CLIPS.load(false);
  TRABAJOS.poll();
  setInterval(async () => {
    if (LINK.down) return;
    try {
      await loadState();
      const before = CLIPS.list().length;
      await CLIPS.load(true);
      if (CLIPS.list().length !== before) CLIPS.loadDays();
    } catch (e) {
      // The program did not answer; the connection line says so.
    }
  }, 20000);
})();

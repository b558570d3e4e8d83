/* The remote culling page: one image with a filmstrip, or a grid; marks go back as decisions. */
(function () {
  "use strict";
  var token = new URLSearchParams(location.search).get("token") || "";
  var $ = function (id) { return document.getElementById(id); };
  var state = { ids: [], statuses: [], current: 0, thumbCount: 5, desktopIndex: null, ended: false };
  // Per image: decisions sent and not yet answered, and a count of decisions made here, so that
  // a re-read of the marks never overwrites a change that is on its way.
  var sending = {}, changes = {};
  var panzoom = null;
  var gridBuilt = false;
  var gridTimer = 0;

  function url(path, params) {
    var q = new URLSearchParams(params || {});
    q.set("token", token);
    return path + "?" + q.toString();
  }
  function imageURL(index, params) {
    return url("image/" + encodeURIComponent(state.ids[index]), params);
  }
  function endSession() {
    state.ended = true;
    document.body.classList.add("ended");
  }
  function api(path, body) {
    if (state.ended) return Promise.reject(new Error("ended"));
    var init = body === undefined ? {} : {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body)
    };
    init.cache = "no-store";
    return fetch(url(path), init).catch(function (e) {
      toast("Can't reach the computer");
      throw e;
    }).then(function (r) {
      if (r.status === 401) { endSession(); throw new Error("ended"); }
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    });
  }
  function toast(text) {
    var t = $("toast");
    t.textContent = text; t.style.display = "block";
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { t.style.display = "none"; }, 2000);
  }
  function filename(index) {
    var id = state.ids[index] || "";
    return id.slice(id.lastIndexOf("/") + 1);
  }

  // ----- Marks shown on thumbnails and on the image -----
  function decorate(cell, index) {
    var st = state.statuses[index];
    cell.classList.toggle("rejected", st.rejected);
    cell.classList.toggle("desk", index === state.desktopIndex);
    var mark = cell.querySelector(".mark");
    mark.className = "mark" + (st.tagged ? " pick" : st.rejected ? " reject" : "");
    var chip = cell.querySelector(".chip");
    chip.style.background = st.colour ? "var(--" + st.colour + ")" : "transparent";
  }
  function makeThumb(index, params, lazy) {
    var cell = document.createElement("button");
    cell.className = "thumb";
    cell.dataset.index = index;
    var img = document.createElement("img");
    img.alt = filename(index);
    img.draggable = false;
    if (lazy) img.dataset.src = imageURL(index, params); else img.src = imageURL(index, params);
    var mark = document.createElement("span"); mark.className = "mark";
    var chip = document.createElement("span"); chip.className = "chip";
    cell.append(img, mark, chip);
    decorate(cell, index);
    return cell;
  }

  // ----- Single view -----
  function renderMarks() {
    var st = state.statuses[state.current];
    if (!st) return;
    $("tag").classList.toggle("on", st.tagged);
    $("reject").classList.toggle("on", st.rejected);
    document.querySelectorAll(".star").forEach(function (b) {
      var n = +b.dataset.rating;
      b.classList.toggle("on", n > 0 && n <= st.rating);
    });
    document.querySelectorAll(".colour").forEach(function (b) {
      b.classList.toggle("on", b.dataset.colour === st.colour);
    });
    var badges = [];
    if (st.tagged) badges.push('<span class="badge pick">Tagged</span>');
    if (st.rejected) badges.push('<span class="badge reject">Rejected</span>');
    if (st.rating > 0) badges.push('<span class="badge stars">' + "★".repeat(st.rating) + "</span>");
    if (state.current === state.desktopIndex) badges.push('<span class="badge desk">Desk image</span>');
    $("badges").innerHTML = badges.join("");
    var cells = document.querySelectorAll('.thumb[data-index="' + state.current + '"]');
    cells.forEach(function (c) { decorate(c, state.current); });
  }
  function renderFilmstrip() {
    var strip = $("filmstrip");
    var n = state.ids.length, count = Math.min(state.thumbCount, n);
    var start = Math.max(0, Math.min(state.current - Math.floor(count / 2), n - count));
    strip.textContent = "";
    for (var i = start; i < start + count; i++) {
      var cell = makeThumb(i, { thumb: "1" }, false);
      cell.classList.toggle("current", i === state.current);
      strip.append(cell);
    }
  }
  function show(index, report) {
    var n = state.ids.length;
    if (!n) return;
    index = Math.max(0, Math.min(n - 1, index));
    state.current = index;
    $("position").textContent = (index + 1) + " / " + n;
    $("filename").textContent = filename(index);
    $("zoomHint").style.display = "none";
    if (panzoom) panzoom.reset();
    var photo = $("photo");
    if (photo.dataset.zoomed) URL.revokeObjectURL(photo.src);
    photo.dataset.zoomed = "";
    $("loading").style.display = "flex";
    photo.onload = function () { $("loading").style.display = "none"; };
    photo.onerror = function () { $("loading").textContent = "Image unavailable"; };
    photo.src = imageURL(index);
    [index + 1, index - 1].forEach(function (i) { if (i >= 0 && i < n) new Image().src = imageURL(i); });
    renderFilmstrip();
    renderMarks();
    refreshMarks(index);
    if (report !== false) api("cursor", { index: index }).catch(function () {});
  }
  function step(delta) { show(state.current + delta); }
  // The full-resolution image is made on the computer while the page waits: 202 means not yet,
  // and the page asks again with the spinner showing until it comes or fails.
  var zooming = false;
  function zoomIn() {
    var photo = $("photo");
    if (photo.dataset.zoomed || zooming) return;
    var at = state.current, began = Date.now();
    zooming = true;
    $("zoomSpinner").style.display = "flex";
    function done(message) {
      zooming = false;
      $("zoomSpinner").style.display = "none";
      if (message && !state.ended) toast(message);
    }
    (function attempt() {
      if (state.ended || state.current !== at) return done();
      fetch(imageURL(at, { zoom: "full" }), { cache: "no-store" }).then(function (r) {
        if (r.status === 401) { endSession(); return done(); }
        if (r.status === 202) {
          if (Date.now() - began > 120000) return done("Full resolution is taking too long");
          setTimeout(attempt, 700);
          return;
        }
        if (!r.ok) return done("Full resolution unavailable");
        return r.blob().then(function (blob) {
          if (state.current !== at) return done();
          photo.src = URL.createObjectURL(blob);
          photo.dataset.zoomed = "1";
          $("zoomHint").style.display = "block";
          done();
        });
      }).catch(function () { done("Can't reach the computer"); });
    })();
  }

  // ----- Marks: a decision carries only what changed here, so two devices marking one image
  // never undo each other; the image's marks are read again when it shows and at every poll -----
  function redecorate(index) {
    if (index === state.current) renderMarks();
    document.querySelectorAll('.thumb[data-index="' + index + '"]').forEach(function (c) { decorate(c, index); });
  }
  function refreshMarks(index) {
    var id = state.ids[index];
    if (id === undefined) return;
    var seen = changes[index] || 0;
    api("marks/" + encodeURIComponent(id)).then(function (m) {
      if (sending[index] || (changes[index] || 0) !== seen) return;
      state.statuses[index] = m;
      redecorate(index);
    }).catch(function () {});
  }
  function decide(change) {
    var index = state.current;
    var before = state.statuses[index];
    var body = { id: state.ids[index] };
    Object.keys(change).forEach(function (k) { body[k] = change[k]; });
    state.statuses[index] = Object.assign({}, before, change);
    changes[index] = (changes[index] || 0) + 1;
    sending[index] = (sending[index] || 0) + 1;
    renderMarks();
    api("decision", body).then(function () {
      sending[index]--;
      refreshStats();
    }, function (e) {
      sending[index]--;
      if (state.ended) return;
      // Only what this decision changed goes back.
      var now = Object.assign({}, state.statuses[index]);
      Object.keys(change).forEach(function (k) { now[k] = before[k]; });
      state.statuses[index] = now;
      redecorate(index);
      toast("Not saved (" + e.message + ")");
    });
  }
  function toggleTag() {
    var st = state.statuses[state.current];
    var change = { tagged: !st.tagged };
    if (change.tagged && st.rejected) change.rejected = false;
    decide(change);
  }
  function toggleReject() {
    var st = state.statuses[state.current];
    var change = { rejected: !st.rejected };
    if (change.rejected && st.tagged) change.tagged = false;
    decide(change);
  }
  function setRating(n) {
    var st = state.statuses[state.current];
    decide({ rating: st.rating === n ? 0 : n });
  }
  function setColour(c) {
    var st = state.statuses[state.current];
    decide({ colour: st.colour === c ? "" : c });
  }

  // ----- Grid -----
  var observer = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
      var img = e.target.querySelector("img");
      if (e.isIntersecting && img.dataset.src) { img.src = img.dataset.src; delete img.dataset.src; }
    });
  }, { root: $("grid"), rootMargin: "400px 0px" });
  function buildGrid() {
    var grid = $("grid");
    grid.textContent = "";
    for (var i = 0; i < state.ids.length; i++) {
      var cell = makeThumb(i, { grid: "1" }, true);
      grid.append(cell);
      observer.observe(cell);
    }
    gridBuilt = true;
  }
  function visibleGrid() {
    var grid = $("grid"), box = grid.getBoundingClientRect();
    var top = -1, count = 0;
    grid.querySelectorAll(".thumb").forEach(function (c) {
      var r = c.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom) { if (top < 0) top = +c.dataset.index; count++; }
    });
    return { topIndex: Math.max(0, top), visibleCount: count };
  }
  function reportGrid() {
    clearTimeout(gridTimer);
    gridTimer = setTimeout(function () { api("gridscroll", visibleGrid()).catch(function () {}); }, 250);
  }
  function setGrid(on) {
    document.body.classList.toggle("grid", on);
    $("viewToggle").textContent = on ? "▢" : "▦";
    $("viewToggle").setAttribute("aria-label", on ? "Single view" : "Grid view");
    if (!on) { show(state.current, false); return; }
    if (!gridBuilt) buildGrid();
    document.querySelectorAll("#grid .thumb").forEach(function (c) {
      decorate(c, +c.dataset.index);
      c.classList.toggle("current", +c.dataset.index === state.current);
    });
    var cur = $("grid").querySelector('.thumb[data-index="' + state.current + '"]');
    if (cur) cur.scrollIntoView({ block: "center" });
    reportGrid();
  }

  // ----- Timer and progress -----
  function clock(seconds) {
    seconds = Math.floor(seconds || 0);
    var h = Math.floor(seconds / 3600), m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
    var two = function (v) { return (v < 10 ? "0" : "") + v; };
    return (h ? h + ":" + two(m) : m) + ":" + two(s);
  }
  function refreshStats() {
    refreshMarks(state.current);
    api("progress").then(function (p) {
      $("tagged").textContent = p.tagged;
      $("percent").textContent = p.percent + "%";
      $("progressFill").style.width = Math.min(100, p.percent) + "%";
    }).catch(function () {});
    api("timer").then(function (t) {
      var text = clock(t.elapsedSeconds);
      if (t.isAutoPaused) text += " · paused";
      else if (t.etaSeconds != null) text += " · ~" + Math.max(1, Math.round(t.etaSeconds / 60)) + "m left";
      $("timer").textContent = text;
    }).catch(function () {});
  }

  // ----- Wiring -----
  function wire() {
    panzoom = PanZoom($("stage"), $("photo"), { onZoomIn: zoomIn, onSwipe: step });
    $("tag").addEventListener("click", toggleTag);
    $("reject").addEventListener("click", toggleReject);
    document.querySelectorAll(".star").forEach(function (b) {
      b.addEventListener("click", function () { setRating(+b.dataset.rating); });
    });
    document.querySelectorAll(".colour").forEach(function (b) {
      b.addEventListener("click", function () { setColour(b.dataset.colour); });
    });
    $("viewToggle").addEventListener("click", function () { setGrid(!document.body.classList.contains("grid")); });
    $("filmstrip").addEventListener("click", function (e) {
      var cell = e.target.closest(".thumb");
      if (cell) show(+cell.dataset.index);
    });
    $("grid").addEventListener("click", function (e) {
      var cell = e.target.closest(".thumb");
      if (!cell) return;
      state.current = +cell.dataset.index;
      setGrid(false);
      api("cursor", { index: state.current }).catch(function () {});
    });
    $("grid").addEventListener("scroll", reportGrid, { passive: true });
    document.addEventListener("keydown", function (e) {
      if (document.body.classList.contains("grid")) return;
      if (e.key === "ArrowRight") { step(1); e.preventDefault(); }
      else if (e.key === "ArrowLeft") { step(-1); e.preventDefault(); }
    });
    setInterval(refreshStats, 4000);
  }

  function start() {
    if (!token) { endSession(); return; }
    wire();
    api("manifest").then(function (m) {
      state.ids = m.ids;
      state.statuses = m.statuses;
      state.thumbCount = m.thumbCount || 5;
      state.desktopIndex = typeof m.desktopIndex === "number" ? m.desktopIndex : null;
      if (!state.ids.length) { $("loading").textContent = "No images"; return; }
      show(m.currentIndex || 0, false);
      refreshStats();
      document.body.dataset.ready = "1";
    }).catch(function () {
      if (!state.ended) $("loading").textContent = "Could not reach the computer";
    });
  }
  start();
})();

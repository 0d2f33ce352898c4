// SPDX-License-Identifier: GPL-3.0-or-later
// The office page: every station's state in a table, one station's day in detail,
// kept current from /live. Everything that comes from the server is untrusted text:
// it goes into the page through textContent and attributes only.
"use strict";

(function () {
  const DAY_RE = /^\d{4}-\d{2}-\d{2}$/;
  const DAY_SECONDS = 86400;
  const STATUSES = ["online", "offline", "unknown"];
  const LETTER_ORDER = ["B", "R", "T", "D", "A"];
  const STATION_COLUMNS = [
    ["name", "Station"], ["status", "State"], ["last", "Last reading"],
    ["age", "Age"], ["backlog", "Waiting"], ["rows", "Rows on the day"],
  ];
  const NODE_COLUMNS = [
    ["letter", "Record"], ["node", "Node"], ["pressure", "Pressure"],
    ["elevation", "Elevation"], ["time", "Time"],
  ];
  const QUANTITIES = [
    { key: "pressure", title: "Pressure", line: "#1f5fbf", band: "rgba(31, 95, 191, 0.18)" },
    { key: "elevation", title: "Elevation", line: "#2e7d32", band: "rgba(46, 125, 50, 0.18)" },
  ];
  // A connection must have lasted this long before the retry delay starts again at
  // one second, so that a server which accepts and drops at once is not hammered.
  const STEADY_MS = 5000;
  const RETRY_FIRST_MS = 1000;
  const RETRY_MAX_MS = 5000;
  // The table is read again now and then: it catches the office's day turning over
  // and rows counted while a message was missed.
  const RESYNC_MS = 5 * 60 * 1000;
  // Messages for the selected station that arrive while its day loads are replayed
  // after it (merging is idempotent); this caps how many are kept meanwhile.
  const PENDING_MAX = 300;

  const $ = (id) => document.getElementById(id);
  const el = {
    connection: $("connection"),
    day: $("day"),
    summary: $("summary"),
    problem: $("problem"),
    problemText: $("problem-text"),
    problemLogin: $("problem-login"),
    stations: document.querySelector("#stations tbody"),
    detail: $("detail"),
    detailTitle: $("detail-title"),
    detailStatus: $("detail-status"),
    csv: $("csv"),
    nodes: document.querySelector("#nodes tbody"),
    nodesTable: $("nodes"),
    chartsTitle: $("charts-title"),
    chartNote: $("chart-note"),
    charts: $("charts"),
  };

  const state = {
    skew: 0,             // office clock minus this browser's clock, in ms
    today: null,         // the office's day
    day: null,           // the picked day
    following: true,     // the picked day is today and moves on with it
    stations: new Map(), // name -> station record (data and its row's elements)
    selected: null,      // the selected station's name
    detail: null,        // the selected station's day: {station, day, columns, spc, nodes}
    loadingDetail: false,
    pending: [],
    listGen: 0,
    listAbort: null,
    detailGen: 0,
    detailAbort: null,
    lastList: 0,         // when the table was last read (performance.now())
    resyncTimer: null,
    summaryDirty: true,
    dirtyCharts: new Set(),
    flushQueued: false,
  };

  const chartsAvailable = typeof window.Chart === "function";

  // ---- small helpers ---------------------------------------------------------------

  function isStr(v) { return typeof v === "string"; }
  function isNum(v) { return typeof v === "number" && Number.isFinite(v); }
  function isDay(v) { return isStr(v) && DAY_RE.test(v); }
  function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function pad2(n) { return n < 10 ? "0" + n : String(n); }

  function clock(seconds, withSeconds) {
    const s = Math.max(0, Math.floor(seconds));
    const text = pad2(Math.floor(s / 3600)) + ":" + pad2(Math.floor((s % 3600) / 60));
    return withSeconds ? text + ":" + pad2(s % 60) : text;
  }

  function ageText(ms) {
    const s = Math.floor(Math.max(0, ms) / 1000);
    if (s < 60) return s + " s";
    if (s < 3600) return Math.floor(s / 60) + " min";
    if (s < DAY_SECONDS) return Math.floor(s / 3600) + " h";
    return Math.floor(s / DAY_SECONDS) + " d";
  }

  function decimals(unit, quantity) {
    const u = unit.toLowerCase();
    if (quantity === "pressure") return u === "inhg" || u === "kpa" ? 3 : 2;
    return u === "ft" ? 1 : 2;
  }

  function valueText(v, unit, quantity) {
    return v.toFixed(decimals(unit, quantity)) + (unit ? " " + unit : "");
  }

  function numberText(v, unit, quantity) {
    return v.toFixed(decimals(unit, quantity));
  }

  // A reading's place in time: {stamp, arrived, day, second}, or null when malformed.
  function parseLast(v) {
    if (!isObj(v) || !isStr(v.stamp) || !isDay(v.day) || !isNum(v.second)) return null;
    return {
      stamp: v.stamp,
      arrived: isNum(v.arrived) ? v.arrived : null,
      day: v.day,
      second: v.second,
    };
  }

  function notEarlier(candidate, shown) {
    if (!shown) return true;
    if (candidate.day !== shown.day) return candidate.day > shown.day;
    return candidate.second >= shown.second;
  }

  function compareNames(a, b) { return a < b ? -1 : a > b ? 1 : 0; }

  function compareNodes(a, b) {
    const la = LETTER_ORDER.indexOf(a.letter), lb = LETTER_ORDER.indexOf(b.letter);
    const ra = la < 0 ? LETTER_ORDER.length : la, rb = lb < 0 ? LETTER_ORDER.length : lb;
    if (ra !== rb) return ra - rb;
    if (a.letter !== b.letter) return compareNames(a.letter, b.letter);
    const numeric = /^\d+$/;
    if (numeric.test(a.node) && numeric.test(b.node)) {
      const d = Number(a.node) - Number(b.node);
      if (d !== 0) return d;
    }
    return compareNames(a.node, b.node);
  }

  // Inserts child into parent before the first sibling that sorts after it.
  function insertSorted(parent, child, keyOf, compare, key) {
    for (const sibling of parent.children) {
      const other = keyOf(sibling);
      if (other !== undefined && compare(key, other) < 0) {
        parent.insertBefore(child, sibling);
        return;
      }
    }
    parent.appendChild(child);
  }

  function officeNow() { return Date.now() + state.skew; }

  // ---- problems and the connection line ----------------------------------------------

  function showProblem(text, needsLogin) {
    setText(el.problemText, text);
    el.problemLogin.hidden = !needsLogin;
    el.problem.hidden = false;
  }

  function clearProblem() {
    if (!el.problem.hidden) el.problem.hidden = true;
  }

  function setConnection(kind) {
    const text = kind === "live" ? "Live" : kind === "reconnecting" ? "Reconnecting…" : "Connecting…";
    setText(el.connection, text);
    el.connection.className = "connection " + kind;
  }

  class AuthError extends Error {}

  async function fetchJson(url, signal) {
    const response = await fetch(url, {
      signal, cache: "no-store", credentials: "same-origin",
      headers: { Accept: "application/json" },
    });
    if (response.status === 401) throw new AuthError("login needed");
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  }

  function reportFetchError(err, what) {
    if (err && err.name === "AbortError") return;
    if (err instanceof AuthError) {
      showProblem("Your login has ended.", true);
    } else {
      showProblem("Could not load " + what + "; the page tries again when the connection is back.", false);
    }
  }

  // ---- the address keeps the selection, so a reload or a bookmark comes back to it ----

  function readHash() {
    const params = new URLSearchParams(location.hash.slice(1));
    const station = params.get("station");
    const day = params.get("day");
    if (station) state.selected = station;
    if (isDay(day)) {
      state.day = day;
      state.following = false;
    }
  }

  function writeHash() {
    const params = new URLSearchParams();
    if (state.selected !== null) params.set("station", state.selected);
    if (state.day && !state.following) params.set("day", state.day);
    const text = params.toString();
    const url = location.pathname + location.search + (text ? "#" + text : "");
    try { history.replaceState(null, "", url); } catch (e) { /* not worth failing over */ }
  }

  // ---- the stations table --------------------------------------------------------------

  function stationRecord(name) {
    let rec = state.stations.get(name);
    if (rec) return rec;
    rec = { name, status: "unknown", backlog: null, last: null, rows: 0, cells: {} };
    const tr = document.createElement("tr");
    tr.setAttribute("role", "row");
    tr.dataset.station = name;
    for (const [key, label] of STATION_COLUMNS) {
      const cell = document.createElement(key === "name" ? "th" : "td");
      if (key === "name") {
        cell.setAttribute("scope", "row");
        cell.setAttribute("role", "rowheader");
      } else {
        cell.setAttribute("role", "cell");
      }
      cell.className = key;
      cell.dataset.label = label;
      tr.appendChild(cell);
      rec.cells[key] = cell;
    }
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = name;
    button.addEventListener("click", () => selectStation(name));
    rec.cells.name.appendChild(button);
    rec.button = button;
    rec.badge = document.createElement("span");
    rec.cells.status.appendChild(rec.badge);
    rec.cells.age.classList.add("num");
    rec.cells.backlog.classList.add("num");
    rec.cells.rows.classList.add("num");
    rec.tr = tr;
    state.stations.set(name, rec);
    renderStatus(rec);
    renderBacklog(rec);
    renderLast(rec);
    renderRows(rec);
    if (name === state.selected) markSelected(rec, true);
    insertSorted(el.stations, tr, (row) => row.dataset.station, compareNames, name);
    state.summaryDirty = true;
    return rec;
  }

  function renderStatus(rec) {
    setText(rec.badge, rec.status);
    const cls = "badge " + rec.status;
    if (rec.badge.className !== cls) rec.badge.className = cls;
    state.summaryDirty = true;
  }

  function renderBacklog(rec) {
    setText(rec.cells.backlog, rec.backlog === null ? "—" : String(rec.backlog));
    rec.cells.backlog.classList.toggle("behind", rec.backlog !== null && rec.backlog > 0);
    state.summaryDirty = true;
  }

  function renderLast(rec) {
    setText(rec.cells.last, rec.last ? rec.last.stamp : "—");
    renderAge(rec, officeNow());
  }

  function renderAge(rec, now) {
    const arrived = rec.last ? rec.last.arrived : null;
    setText(rec.cells.age, arrived === null ? "—" : ageText(now - arrived));
  }

  function renderRows(rec) {
    setText(rec.cells.rows, String(rec.rows));
  }

  // A live uplink has a line or two in flight at any time: a station is catching up when
  // more than about a minute of readings wait.
  const CATCHING_UP = 60;

  function renderSummary() {
    state.summaryDirty = false;
    const count = { online: 0, offline: 0, unknown: 0 };
    let behind = 0;
    for (const rec of state.stations.values()) {
      count[rec.status] += 1;
      if (rec.backlog !== null && rec.backlog > CATCHING_UP) behind += 1;
    }
    const total = state.stations.size;
    let text;
    if (state.today === null) text = "Loading the stations…";
    else if (total === 0) text = "No stations yet.";
    else {
      text = total + (total === 1 ? " station: " : " stations: ") + count.online + " online, " +
        count.offline + " offline";
      if (count.unknown) text += ", " + count.unknown + " unknown";
      text += behind ? "; " + behind + " catching up." : "; none catching up.";
    }
    setText(el.summary, text);
  }

  function tick() {
    const now = officeNow();
    for (const rec of state.stations.values()) renderAge(rec, now);
    if (state.summaryDirty) renderSummary();
  }

  function parseStatus(v) { return STATUSES.includes(v) ? v : "unknown"; }

  function parseBacklog(v) { return isNum(v) && v >= 0 ? v : null; }

  function applyStations(data, requestedDay) {
    if (!isObj(data) || !isDay(data.today) || !isDay(data.day) || !Array.isArray(data.stations)) {
      throw new Error("malformed station list");
    }
    if (isNum(data.now)) state.skew = data.now - Date.now();
    const turnedOver = state.today !== null && data.today !== state.today;
    state.today = data.today;
    el.day.max = data.today;
    if (state.following && requestedDay !== null && requestedDay !== data.today) {
      // The office's day has moved on since this page picked it: follow it.
      pickDay(data.today, true);
      return;
    }
    if (requestedDay === null) state.day = data.day;
    if (state.day === state.today) state.following = true;
    if (el.day.value !== state.day) el.day.value = state.day;
    if (turnedOver) updateTextAlternatives();

    const seen = new Set();
    for (const s of data.stations) {
      if (!isObj(s) || !isStr(s.name) || s.name === "" || seen.has(s.name)) continue;
      seen.add(s.name);
      const rec = stationRecord(s.name);
      const status = parseStatus(s.status);
      if (rec.status !== status) { rec.status = status; renderStatus(rec); }
      const backlog = parseBacklog(s.backlog);
      if (rec.backlog !== backlog) { rec.backlog = backlog; renderBacklog(rec); }
      rec.last = parseLast(s.last);
      renderLast(rec);
      rec.rows = isNum(s.rows) && s.rows >= 0 ? s.rows : 0;
      renderRows(rec);
    }
    // A station heard live but not listed keeps its row: a row that came and went
    // would be worse than one the list is late to name. It has no rows of the day.
    for (const rec of state.stations.values()) {
      if (!seen.has(rec.name) && rec.rows !== 0) { rec.rows = 0; renderRows(rec); }
    }
    renderSummary();
    writeHash();
  }

  function loadStations() {
    const requestedDay = state.day;
    const gen = ++state.listGen;
    if (state.listAbort) state.listAbort.abort();
    const abort = new AbortController();
    state.listAbort = abort;
    state.lastList = performance.now();
    const url = "/api/stations" + (requestedDay ? "?day=" + encodeURIComponent(requestedDay) : "");
    fetchJson(url, abort.signal).then((data) => {
      if (gen !== state.listGen) return;
      state.listAbort = null;
      applyStations(data, requestedDay);
      clearProblem();
      if (state.selected !== null && state.detail === null && !state.loadingDetail) loadDetail(true);
    }).catch((err) => {
      if (gen !== state.listGen) return;
      state.listAbort = null;
      reportFetchError(err, "the stations");
    });
  }

  function scheduleResync(delay) {
    if (state.resyncTimer !== null) return;
    state.resyncTimer = setTimeout(() => {
      state.resyncTimer = null;
      loadStations();
    }, delay);
  }

  // ---- selection and the detail -------------------------------------------------------

  function markSelected(rec, on) {
    if (on) {
      rec.tr.setAttribute("aria-current", "true");
      rec.tr.setAttribute("aria-selected", "true");
      rec.button.setAttribute("aria-current", "true");
    } else {
      rec.tr.removeAttribute("aria-current");
      rec.tr.removeAttribute("aria-selected");
      rec.button.removeAttribute("aria-current");
    }
  }

  function selectStation(name) {
    if (state.selected === name && (state.detail !== null || state.loadingDetail)) return;
    const previous = state.selected !== null ? state.stations.get(state.selected) : undefined;
    if (previous) markSelected(previous, false);
    state.selected = name;
    const rec = state.stations.get(name);
    if (rec) markSelected(rec, true);
    writeHash();
    loadDetail(true);
  }

  function pickDay(day, following) {
    state.day = day;
    state.following = following;
    if (el.day.value !== day) el.day.value = day;
    writeHash();
    loadStations();
    if (state.selected !== null) loadDetail(true);
  }

  function clearDetail() {
    if (state.detail) {
      for (const node of state.detail.nodes.values()) dropNode(node);
      state.detail = null;
    }
    state.dirtyCharts.clear();
    state.pending = [];
  }

  function loadDetail(fresh) {
    const station = state.selected;
    const day = state.day;
    if (station === null || !day) return;
    if (fresh || !state.detail || state.detail.station !== station || state.detail.day !== day) {
      clearDetail();
      setText(el.detailStatus, "Loading…");
      el.detailStatus.hidden = false;
    }
    setText(el.detailTitle, station);
    el.csv.setAttribute("href", "/api/csv?station=" + encodeURIComponent(station) +
      "&day=" + encodeURIComponent(day));
    el.detail.hidden = false;

    const gen = ++state.detailGen;
    if (state.detailAbort) state.detailAbort.abort();
    const abort = new AbortController();
    state.detailAbort = abort;
    state.loadingDetail = true;
    state.pending = [];
    const url = "/api/day?station=" + encodeURIComponent(station) + "&day=" + encodeURIComponent(day);
    fetchJson(url, abort.signal).then((data) => {
      if (gen !== state.detailGen) return;
      state.detailAbort = null;
      state.loadingDetail = false;
      applyDay(data, station, day);
      const pending = state.pending;
      state.pending = [];
      for (const nodes of pending) mergeNodes(nodes);
    }).catch((err) => {
      if (gen !== state.detailGen) return;
      state.detailAbort = null;
      state.loadingDetail = false;
      state.pending = [];
      if (err && err.name === "AbortError") return;
      setText(el.detailStatus, "Could not load this station's day.");
      el.detailStatus.hidden = false;
      reportFetchError(err, "the station's day");
    });
  }

  function applyDay(data, station, day) {
    if (!isObj(data) || !Array.isArray(data.nodes) || !isNum(data.columns) || data.columns < 1 ||
        !isNum(data.secondsPerColumn) || data.secondsPerColumn <= 0) {
      throw new Error("malformed day");
    }
    const columns = Math.floor(data.columns);
    const spc = data.secondsPerColumn;
    let detail = state.detail;
    if (!detail || detail.station !== station || detail.day !== day ||
        detail.columns !== columns || detail.spc !== spc) {
      clearDetail();
      detail = { station, day, columns, spc, nodes: new Map() };
      state.detail = detail;
    }
    const minutes = spc / 60;
    setText(el.chartNote, "Each chart covers the day from 00:00 to 24:00. The line is the last reading of every " +
      (Number.isInteger(minutes) ? minutes + "-minute" : spc + "-second") +
      " span, the shaded band its lowest to highest." +
      (chartsAvailable ? "" : " The charts cannot be drawn: the chart library did not load."));

    const seen = new Set();
    for (const n of data.nodes) {
      const node = nodeFromJson(n, true);
      if (node === null) continue;
      seen.add(node.key);
      for (const q of QUANTITIES) replaceSeries(node.series[q.key], n[q.key]);
    }
    for (const node of Array.from(detail.nodes.values())) {
      if (!seen.has(node.key)) {
        dropNode(node);
        detail.nodes.delete(node.key);
      }
    }
    showDetailState();
  }

  function showDetailState() {
    const empty = !state.detail || state.detail.nodes.size === 0;
    if (empty) {
      setText(el.detailStatus, "No readings on " + state.day + ".");
    }
    el.detailStatus.hidden = !empty;
    el.nodesTable.hidden = empty;
    el.chartsTitle.hidden = empty;
    el.chartNote.hidden = empty;
  }

  // Finds or makes the node a JSON node object speaks of, and takes its units and last
  // reading. Returns null for a malformed object.
  function nodeFromJson(n, fromDay) {
    const detail = state.detail;
    if (!detail || !isObj(n) || !isStr(n.letter) || !isStr(n.node)) return null;
    const key = n.letter + "\u0000" + n.node;
    let node = detail.nodes.get(key);
    if (!node) {
      node = makeNode(n.letter, n.node, key);
      detail.nodes.set(key, node);
      if (!fromDay) showDetailState();
    }
    if (isStr(n.pressureUnit)) setUnit(node.series.pressure, n.pressureUnit);
    if (isStr(n.elevationUnit)) setUnit(node.series.elevation, n.elevationUnit);
    const last = n.last;
    if (isObj(last) && isNum(last.second) &&
        (fromDay || node.last === null || last.second >= node.last.second)) {
      node.last = {
        second: last.second,
        stamp: isStr(last.stamp) ? last.stamp : "",
        pressure: isNum(last.pressure) ? last.pressure : null,
        elevation: isNum(last.elevation) ? last.elevation : null,
      };
    }
    renderNodeRow(node);
    return node;
  }

  function setUnit(series, unit) {
    if (series.unit === unit) return;
    series.unit = unit;
    if (series.chart) series.chart.options.scales.y.title.text = unit;
    series.dirty = true;
    queueChart(series);
  }

  // A node's table row and figure lead back to it, for keeping both in node order.
  const nodeOf = new WeakMap();
  function nodeKey(element) { return nodeOf.get(element); }

  function makeNode(letter, nodeId, key) {
    const label = letter + " " + nodeId;
    const node = { key, letter, node: nodeId, label, last: null, cells: {}, series: {} };

    const tr = document.createElement("tr");
    tr.setAttribute("role", "row");
    tr.dataset.node = label;
    for (const [k, name] of NODE_COLUMNS) {
      const cell = document.createElement("td");
      cell.setAttribute("role", "cell");
      cell.className = k;
      if (k === "pressure" || k === "elevation") cell.classList.add("num");
      cell.dataset.label = name;
      tr.appendChild(cell);
      node.cells[k] = cell;
    }
    node.cells.letter.textContent = letter;
    node.cells.node.textContent = nodeId;
    node.tr = tr;
    nodeOf.set(tr, node);
    insertSorted(el.nodes, tr, nodeKey, compareNodes, node);

    const figure = document.createElement("figure");
    figure.className = "node-charts";
    figure.dataset.node = label;
    const caption = document.createElement("figcaption");
    caption.textContent = label;
    figure.appendChild(caption);
    const pair = document.createElement("div");
    pair.className = "chart-pair";
    figure.appendChild(pair);
    for (const q of QUANTITIES) {
      const box = document.createElement("div");
      box.className = "chart-box";
      const canvas = document.createElement("canvas");
      canvas.setAttribute("role", "img");
      const fallback = document.createElement("p");
      canvas.appendChild(fallback);
      box.appendChild(canvas);
      pair.appendChild(box);
      node.series[q.key] = {
        q, node, unit: "", canvas, fallback, chart: null, min: [], max: [], last: [],
        dirty: true, altText: "",
      };
    }
    node.figure = figure;
    nodeOf.set(figure, node);
    insertSorted(el.charts, figure, nodeKey, compareNodes, node);
    // Charts need their box laid out, so they are made once the figure is in the page.
    for (const q of QUANTITIES) makeChart(node.series[q.key]);
    return node;
  }

  function dropNode(node) {
    for (const q of QUANTITIES) {
      const series = node.series[q.key];
      if (series.chart) {
        series.chart.destroy();
        series.chart = null;
      }
      state.dirtyCharts.delete(series);
    }
    node.tr.remove();
    node.figure.remove();
  }

  function renderNodeRow(node) {
    const last = node.last;
    const p = node.series.pressure, e = node.series.elevation;
    setText(node.cells.pressure, last && last.pressure !== null ? valueText(last.pressure, p.unit, "pressure") : "—");
    setText(node.cells.elevation, last && last.elevation !== null ? valueText(last.elevation, e.unit, "elevation") : "—");
    setText(node.cells.time, last ? last.stamp : "—");
    p.dirty = true;
    e.dirty = true;
    queueChart(p);
    queueChart(e);
  }

  // ---- the charts --------------------------------------------------------------------

  function makeChart(series) {
    if (!chartsAvailable) return;
    const q = series.q;
    const unitOf = () => series.unit;
    const spc = state.detail ? state.detail.spc : 60;
    // A stretch of more than a couple of spans without readings shows as a gap.
    const spanGaps = spc * 2.5;
    series.chart = new window.Chart(series.canvas, {
      type: "line",
      data: {
        datasets: [
          { label: "Lowest", data: series.min, borderWidth: 0, pointRadius: 0, pointHitRadius: 0,
            spanGaps, fill: false, backgroundColor: q.band, borderColor: q.band },
          { label: "Highest", data: series.max, borderWidth: 0, pointRadius: 0, pointHitRadius: 0,
            spanGaps, fill: "-1", backgroundColor: q.band, borderColor: q.band },
          { label: "Last", data: series.last, borderWidth: 1.5, pointRadius: 0, spanGaps, fill: false,
            borderColor: q.line, backgroundColor: q.line },
        ],
      },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: "index", intersect: false },
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              title: (items) => items.length ? clock(items[0].parsed.x, false) : "",
              label: (item) => item.dataset.label + ": " + valueText(item.parsed.y, unitOf(), q.key),
            },
          },
        },
        scales: {
          x: {
            type: "linear", min: 0, max: DAY_SECONDS,
            ticks: { stepSize: 3 * 3600, maxRotation: 0, callback: (v) => clock(v, false) },
          },
          y: { title: { display: true, text: series.unit }, ticks: { format: { useGrouping: false } } },
        },
      },
    });
  }

  // Columns [col, min, max, last, second of last] as chart points; x is the span's start.
  function columnPoint(c) {
    const detail = state.detail;
    if (!Array.isArray(c) || c.length < 4 || !isNum(c[0]) || !isNum(c[1]) || !isNum(c[2]) || !isNum(c[3])) {
      return null;
    }
    const col = Math.floor(c[0]);
    if (col < 0 || col >= detail.columns) return null;
    return { x: col * detail.spc, min: c[1], max: c[2], last: c[3], at: isNum(c[4]) ? c[4] : -1 };
  }

  function replaceSeries(series, columns) {
    const min = [], max = [], last = [];
    if (Array.isArray(columns)) {
      const points = [];
      for (const c of columns) {
        const p = columnPoint(c);
        if (p !== null) points.push(p);
      }
      points.sort((a, b) => a.x - b.x);
      for (const p of points) {
        if (min.length && min[min.length - 1].x === p.x) continue;
        min.push({ x: p.x, y: p.min });
        max.push({ x: p.x, y: p.max });
        last.push({ x: p.x, y: p.last, at: p.at });
      }
    }
    series.min = min;
    series.max = max;
    series.last = last;
    if (series.chart) {
      const sets = series.chart.data.datasets;
      sets[0].data = min;
      sets[1].data = max;
      sets[2].data = last;
    }
    series.dirty = true;
    queueChart(series);
  }

  // Merges columns into a series by column: at most one point per column ever.
  function mergeSeries(series, columns) {
    if (!Array.isArray(columns)) return;
    for (const c of columns) {
      const p = columnPoint(c);
      if (p === null) continue;
      const { min, max, last } = series;
      let lo = 0, hi = min.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (min[mid].x < p.x) lo = mid + 1; else hi = mid;
      }
      if (lo < min.length && min[lo].x === p.x) {
        min[lo] = { x: p.x, y: Math.min(min[lo].y, p.min) };
        max[lo] = { x: p.x, y: Math.max(max[lo].y, p.max) };
        // A backlog brings older readings: the column's last value stays the latest.
        if (p.at >= last[lo].at) last[lo] = { x: p.x, y: p.last, at: p.at };
      } else {
        min.splice(lo, 0, { x: p.x, y: p.min });
        max.splice(lo, 0, { x: p.x, y: p.max });
        last.splice(lo, 0, { x: p.x, y: p.last, at: p.at });
      }
      series.dirty = true;
    }
    queueChart(series);
  }

  function mergeNodes(nodes) {
    const detail = state.detail;
    if (!detail || !Array.isArray(nodes)) return;
    for (const n of nodes) {
      if (!isObj(n) || n.day !== detail.day) continue;
      const node = nodeFromJson(n, false);
      if (node === null) continue;
      for (const q of QUANTITIES) mergeSeries(node.series[q.key], n[q.key]);
    }
  }

  function queueChart(series) {
    if (!series.dirty) return;
    state.dirtyCharts.add(series);
    if (state.flushQueued) return;
    state.flushQueued = true;
    requestAnimationFrame(flushCharts);
  }

  // Charts redraw at most once a frame, however many messages came meanwhile.
  function flushCharts() {
    state.flushQueued = false;
    const batch = Array.from(state.dirtyCharts);
    state.dirtyCharts.clear();
    for (const series of batch) {
      series.dirty = false;
      updateTextAlternative(series);
      if (series.chart) series.chart.update("none");
    }
  }

  function updateTextAlternatives() {
    if (!state.detail) return;
    for (const node of state.detail.nodes.values()) {
      for (const q of QUANTITIES) {
        node.series[q.key].dirty = true;
        queueChart(node.series[q.key]);
      }
    }
  }

  function updateTextAlternative(series) {
    const q = series.q;
    const node = series.node;
    const day = state.detail ? state.detail.day : state.day;
    const when = day === state.today ? "today" : "on " + day;
    let text = q.title + " at " + node.label + ": ";
    const parts = [];
    const lastValue = node.last ? node.last[q.key] : null;
    if (lastValue !== null) {
      parts.push("last " + valueText(lastValue, series.unit, q.key) + " at " + clock(node.last.second, true));
    }
    if (series.min.length) {
      let lo = Infinity, hi = -Infinity;
      for (const p of series.min) if (p.y < lo) lo = p.y;
      for (const p of series.max) if (p.y > hi) hi = p.y;
      parts.push("range " + when + " " + numberText(lo, series.unit, q.key) + " to " +
        valueText(hi, series.unit, q.key));
    }
    text += parts.length ? parts.join("; ") : "no readings " + when;
    if (text !== series.altText) {
      series.altText = text;
      series.canvas.setAttribute("aria-label", text);
      series.fallback.textContent = text;
    }
  }

  // ---- live messages ----------------------------------------------------------------

  function onMessage(event) {
    if (typeof event.data !== "string") return;
    let msg;
    try { msg = JSON.parse(event.data); } catch (e) { return; }
    if (!isObj(msg) || !isStr(msg.station) || msg.station === "") return;
    try {
      if (msg.type === "status") onStatus(msg);
      else if (msg.type === "backlog") onBacklog(msg);
      else if (msg.type === "rows") onRows(msg);
    } catch (e) {
      // A message the page cannot make sense of changes nothing that matters.
    }
  }

  // A station the table did not have: the next read of the list brings its full state.
  function liveRecord(name) {
    if (state.stations.has(name)) return state.stations.get(name);
    const rec = stationRecord(name);
    if (state.today !== null) scheduleResync(3000);
    return rec;
  }

  function onStatus(msg) {
    if (!isStr(msg.status)) return;
    const rec = liveRecord(msg.station);
    const status = parseStatus(msg.status);
    if (rec.status !== status) { rec.status = status; renderStatus(rec); }
  }

  function onBacklog(msg) {
    if (msg.backlog !== null && !isNum(msg.backlog)) return;
    const rec = liveRecord(msg.station);
    const backlog = parseBacklog(msg.backlog);
    if (rec.backlog !== backlog) { rec.backlog = backlog; renderBacklog(rec); }
  }

  function onRows(msg) {
    if (!isObj(msg.days)) return;
    const rec = liveRecord(msg.station);
    const last = parseLast(msg.last);
    if (last !== null && notEarlier(last, rec.last)) {
      rec.last = last;
      renderLast(rec);
      // Readings of a day after the office's today mean the day has turned over.
      if (state.today !== null && last.day > state.today) scheduleResync(2000);
    }
    if (state.day) {
      const added = msg.days[state.day];
      if (isNum(added) && added > 0) {
        rec.rows += added;
        renderRows(rec);
      }
    }
    if (msg.station === state.selected && Array.isArray(msg.nodes)) {
      if (state.loadingDetail) {
        if (state.pending.length < PENDING_MAX) state.pending.push(msg.nodes);
      } else if (state.detail) {
        mergeNodes(msg.nodes);
      }
    }
  }

  // ---- the WebSocket ------------------------------------------------------------------

  const live = { socket: null, delay: RETRY_FIRST_MS, openedAt: 0, timer: null, everOpen: false };

  function connect() {
    live.timer = null;
    setConnection(live.everOpen ? "reconnecting" : "connecting");
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/live";
    let socket;
    try {
      socket = new WebSocket(url);
    } catch (e) {
      retry();
      return;
    }
    live.socket = socket;
    live.openedAt = 0;
    socket.addEventListener("open", () => {
      if (live.socket !== socket) return;
      live.openedAt = performance.now();
      live.everOpen = true;
      setConnection("live");
      loadStations();
      if (state.selected !== null) loadDetail(false);
    });
    socket.addEventListener("message", onMessage);
    socket.addEventListener("error", () => {
      if (live.socket === socket) setConnection("reconnecting");
    });
    socket.addEventListener("close", () => {
      if (live.socket !== socket) return;
      live.socket = null;
      if (live.openedAt && performance.now() - live.openedAt >= STEADY_MS) live.delay = RETRY_FIRST_MS;
      setConnection("reconnecting");
      // Without live updates the table still shows something, read now and then.
      if (performance.now() - state.lastList > 30000) loadStations();
      retry();
    });
  }

  function retry() {
    if (live.timer !== null) return;
    live.timer = setTimeout(connect, live.delay);
    live.delay = Math.min(live.delay * 2, RETRY_MAX_MS);
  }

  // ---- start --------------------------------------------------------------------------

  el.day.addEventListener("change", () => {
    const value = el.day.value;
    if (!isDay(value)) {
      if (state.day) el.day.value = state.day;
      return;
    }
    if (value === state.day) return;
    pickDay(value, value === state.today);
  });

  if (chartsAvailable) {
    window.Chart.defaults.color = "#3d4350";
    window.Chart.defaults.font.family =
      'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';
  }

  readHash();
  if (state.day) el.day.value = state.day;
  state.lastList = -Infinity;
  setInterval(tick, 1000);
  setInterval(() => { if (live.socket && live.openedAt) loadStations(); }, RESYNC_MS);
  connect();
})();

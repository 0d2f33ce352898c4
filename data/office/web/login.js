// SPDX-License-Identifier: GPL-3.0-or-later
// The server sends a failed login back here with ?failed=1.
"use strict";

if (new URLSearchParams(location.search).has("failed")) {
  document.getElementById("failed").hidden = false;
}

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/apt-sources against made-up apt folders: which archive it takes, or why none."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/apt-sources")
KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"
DEB = f"Types: deb\nURIs: http://debian.example/debian\nSuites: bookworm\nComponents: main\nSigned-By: {KEY}\n"
OTHER = "deb [signed-by=/usr/share/keyrings/vendor.gpg] http://vendor.example/apt bookworm main\n"
UNSIGNED = "deb http://plain.example/debian bookworm main\n"
MIRROR = f"Types: deb\nURIs: mirror+file:///etc/apt/mirrors/debian.list\nSuites: bookworm\nComponents: main\nSigned-By: {KEY}\n"
RELEASE = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: {}\nSuite: stable\n"

# (files under the root, the address expected or None, a text the refusal must hold)
CASES = [
    # A third-party source of the same suite comes first by file order; Debian's is taken.
    ({"etc/apt/sources.list.d/a-vendor.list": OTHER, "etc/apt/sources.list.d/debian.sources": DEB},
     "http://debian.example/debian", None),
    # No Signed-By: the origin apt recorded tells which is Debian's.
    ({"etc/apt/sources.list": "deb http://vendor.example/apt bookworm main\n" + UNSIGNED,
      "var/lib/apt/lists/vendor.example_apt_dists_bookworm_InRelease": RELEASE.format("Vendor"),
      "var/lib/apt/lists/plain.example_debian_dists_bookworm_InRelease": RELEASE.format("Debian")},
     "http://plain.example/debian", None),
    # Never downloaded and unsigned: taken only when nothing shows Debian's own.
    ({"etc/apt/sources.list": UNSIGNED}, "http://plain.example/debian", None),
    ({"etc/apt/sources.list": OTHER}, None, "not Debian's"),
    # A mirror list on the disk gives its first mirror; one behind an address cannot be read.
    ({"etc/apt/sources.list.d/debian.sources": MIRROR,
      "etc/apt/mirrors/debian.list": "# mirrors\nhttp://m1.example/debian\tpriority:1\nhttp://m2.example/debian\n"},
     "http://m1.example/debian", None),
    ({"etc/apt/sources.list.d/debian.sources": MIRROR.replace("mirror+file:///etc/apt/mirrors/debian.list",
                                                              "mirror+https://list.example/mirrors.txt")},
     None, "cannot be read without a download"),
    ({"etc/apt/sources.list.d/debian.sources": DEB.replace("bookworm", "trixie")}, None, "no Debian archive of bookworm"),
]


def main():
    failed = 0
    for i, (files, want, refusal) in enumerate(CASES):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            r = subprocess.run([sys.executable, SCRIPT, "--release", "bookworm", "deb"], capture_output=True,
                               text=True, env=dict(os.environ, APT_SOURCES_ROOT=root))
        got = r.stdout.strip() if r.returncode == 0 else None
        ok = got == want and (refusal is None or refusal in r.stderr)
        if not ok:
            failed += 1
            print(f"case {i}: got {got!r} (exit {r.returncode}, {r.stderr.strip()!r}), want {want!r} {refusal or ''}")
    print(f"{len(CASES) - failed} of {len(CASES)} cases passed")
    return 1 if failed else 0


sys.exit(main())

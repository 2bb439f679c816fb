#!/usr/bin/env python3
"""Installs the build into a staging directory and checks what a desktop needs of it.

    install_test.py <cmake> <build directory>

The executable, a valid desktop entry that names it, its icon and the window's class, and the
bundle icons in the hicolor theme at the sizes their directories claim.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD = sys.argv[1], sys.argv[2]
PREFIX = "/opt/selkwarden-install-test"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def desktop_keys(path):
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif "=" in line and group == "[Desktop Entry]":
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.staging = tempfile.TemporaryDirectory(prefix="selkwarden-install-")
        env = dict(os.environ, DESTDIR=cls.staging.name)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cls.root = cls.staging.name + PREFIX

    @classmethod
    def tearDownClass(cls):
        cls.staging.cleanup()

    def test_executable_in_bin(self):
        path = os.path.join(self.root, "bin", "selkwarden")
        self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), path)

    def test_desktop_entry_is_valid_and_matches_the_window(self):
        entry = os.path.join(self.root, "share", "applications", "selkwarden.desktop")
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        # Hints are advice; errors and warnings are not accepted.
        problems = [l for l in check.stdout.splitlines() if "error:" in l or "warning:" in l]
        self.assertEqual((check.returncode, problems), (0, []), check.stdout + check.stderr)
        keys = desktop_keys(entry)
        self.assertEqual(keys.get("Type"), "Application")
        self.assertEqual(keys.get("Name"), "Selkwarden")
        self.assertEqual(keys.get("Comment"),
                         "Selkwarden \N{EM DASH} Passwort-Manager + 2FA-Authenticator")
        self.assertEqual(keys.get("Categories"), "Utility;Security;")
        # What the shell sets as the X class of its window.
        self.assertEqual(keys.get("StartupWMClass"), "Selkwarden")
        self.assertTrue(os.access(os.path.join(self.root, "bin", keys.get("Exec", "")), os.X_OK),
                        f"Exec={keys.get('Exec')} is not the installed executable")
        icon = keys.get("Icon", "")
        self.assertTrue(os.path.isfile(os.path.join(
            self.root, "share", "icons", "hicolor", "32x32", "apps", icon + ".png")),
            f"Icon={icon} is not an installed icon")

    def test_icons_at_their_sizes(self):
        hicolor = os.path.join(self.root, "share", "icons", "hicolor")
        for directory, size in [("32x32", (32, 32)), ("128x128", (128, 128)),
                                ("128x128@2", (256, 256))]:
            with self.subTest(directory=directory):
                self.assertEqual(png_size(os.path.join(hicolor, directory, "apps", "selkwarden.png")),
                                 size)
        installed = sorted(os.listdir(hicolor))
        self.assertEqual(installed, ["128x128", "128x128@2", "32x32"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

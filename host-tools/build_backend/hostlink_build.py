"""A small build backend for the hostlink-tools package, standard library only.

pip installs the package from its folder without fetching anything: the
wheel holds the hostlink_tools package (its modules and the Wireshark
dissector), its metadata, the licence and the `hostlink` console script as
pyproject.toml names them. The version is the library's: read from
include/hostlink.h of the source tree, or from a source archive's
hostlink_tools/version.py, and written into the version.py the wheel carries.
Editable installs point a .pth file at the folder.
"""

import base64
import hashlib
import io
import os
import re
import runpy
import tarfile
import tomllib
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "hostlink_tools"
PACKAGE_DATA = (".py", ".lua")
VERSION_MODULE = PACKAGE + "/version.py"
LICENSE_FILE = "LICENSE"
_BUILT = re.compile(r"^BUILT = .*$", re.M)


def _version():
    """The library's version: the source tree's header, else the number a source archive holds."""
    module = runpy.run_path(os.path.join(HERE, VERSION_MODULE))
    version = module["BUILT"] or module["header_version"](
        os.path.join(os.path.dirname(HERE), "include", "hostlink.h"))
    if version is None:
        raise RuntimeError("no version: neither ../include/hostlink.h nor a built %s"
                           % VERSION_MODULE)
    return version


def _license_path():
    """LICENSE beside pyproject.toml (a source archive) or at the top of the source tree."""
    for folder in (HERE, os.path.dirname(HERE)):
        path = os.path.join(folder, LICENSE_FILE)
        if os.path.isfile(path):
            return path
    raise RuntimeError("no %s beside %s or above it" % (LICENSE_FILE, HERE))


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)["project"]
    project["version"] = _version()
    return project


def _names():
    project = _project()
    dist = project["name"].replace("-", "_")
    return project, dist, "%s-%s" % (dist, project["version"])


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: %s" % project["name"],
             "Version: %s" % project["version"], "Summary: %s" % project["description"],
             "License: %s" % project["license"]["text"],
             "Classifier: License :: OSI Approved :: MIT License",
             "Requires-Python: %s" % project["requires-python"]]
    readme = project.get("readme")
    text = ""
    if readme:
        with open(os.path.join(HERE, readme), encoding="utf-8") as f:
            text = f.read()
        lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + text


def _entry_points(project):
    scripts = project.get("scripts", {})
    return "[console_scripts]\n" + "".join("%s = %s\n" % item for item in scripts.items())


def _sources():
    folder = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(folder)):
        if name.endswith(PACKAGE_DATA):
            yield "%s/%s" % (PACKAGE, name), os.path.join(folder, name)


def _package_files(version):
    """(name in the archive, bytes) of the package, its version.py with the number written in."""
    for name, path in _sources():
        data = _read(path)
        if name == VERSION_MODULE:
            data = _BUILT.sub('BUILT = "%s"' % version, data.decode("utf-8"), 1).encode("utf-8")
        yield name, data


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(
        b"=").decode("ascii")


def _write_wheel(wheel_directory, files):
    project, dist, base = _names()
    info = base + ".dist-info"
    files = list(files) + [
        (info + "/METADATA", _metadata(project).encode("utf-8")),
        (info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: hostlink_build\n"
                          b"Root-Is-Purelib: true\nTag: py3-none-any\n"),
        (info + "/entry_points.txt", _entry_points(project).encode("utf-8")),
        (info + "/top_level.txt", (PACKAGE + "\n").encode("utf-8")),
        (info + "/" + LICENSE_FILE, _read(_license_path())),
    ]
    record = "".join("%s,%s,%d\n" % (name, _digest(data), len(data)) for name, data in files)
    record += info + "/RECORD,,\n"
    filename = base + "-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files + [(info + "/RECORD", record.encode("utf-8"))]:
            wheel.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data)
    return filename


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, list(_package_files(_version())))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    _, dist, _ = _names()
    return _write_wheel(wheel_directory, [(dist + ".pth", (HERE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    project, _, base = _names()
    filename = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as sdist:
        files = [(name, _read(os.path.join(HERE, name)))
                 for name in ("pyproject.toml", "README.md", "build_backend/hostlink_build.py")]
        files += [(LICENSE_FILE, _read(_license_path()))]
        files += list(_package_files(project["version"]))
        for name, data in files:
            entry = tarfile.TarInfo("%s/%s" % (base, name))
            entry.size = len(data)
            entry.mtime = 1577836800
            sdist.addfile(entry, io.BytesIO(data))
        pkg_info = _metadata(project).encode("utf-8")
        entry = tarfile.TarInfo("%s/PKG-INFO" % base)
        entry.size = len(pkg_info)
        sdist.addfile(entry, io.BytesIO(pkg_info))
    return filename

"""Builds and runs one consumer of HostLink the way an application's build would.

    run_consumer.py install      --build B --work W
    run_consumer.py find-package --source S --work W [compiler options]
    run_consumer.py pkg-config   --source S --work W --cc CC
    run_consumer.py makefile     --source S --work W --cc CC
    run_consumer.py subdirectory --source S --work W [compiler options]
    run_consumer.py guide-build  --source S --work W [compiler options]

install puts the library into W/prefix; find-package, pkg-config and makefile
build against that prefix, subdirectory builds HostLink inside its own tree.
pkg-config and guide-build run the lines of docs/integration.md as they stand:
the pkg-config build with its run path, and the build of the libraries alone.
The CMake and pkg-config consumers run the calls that need no host; the
find-package and makefile ones also run the complete example of
docs/integration.md, which opens the port and completes requests against the
bundled host emulator.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 600


def run(command, quiet=False, **kwargs):
    """Runs a command, echoing it and (unless quiet) its output; raises when it fails."""
    print("+ " + " ".join(command), flush=True)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=TIMEOUT, **kwargs)
    if not quiet or done.returncode != 0:
        print(done.stdout, end="", flush=True)
    if done.returncode != 0:
        raise SystemExit("failed with status %d: %s" % (done.returncode, " ".join(command)))
    return done.stdout


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def prefix_of(args):
    return os.path.join(args.work, "prefix")


def libdir_of(prefix):
    """The prefix's library folder (lib, or lib64 or lib/<triplet> by platform)."""
    for root, _, files in os.walk(prefix):
        if "hostlink.pc" in files and os.path.basename(root) == "pkgconfig":
            return os.path.dirname(root)
    raise SystemExit("no hostlink.pc below %s" % prefix)


def cmake_configure(args, source, binary, extra):
    command = ["cmake", "-S", source, "-B", binary, "-G", args.generator,
               "-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    for name, value in (("CMAKE_C_COMPILER", args.cc), ("CMAKE_CXX_COMPILER", args.cxx),
                        ("CMAKE_C_FLAGS", args.c_flags), ("CMAKE_CXX_FLAGS", args.cxx_flags)):
        if value:
            command.append("-D%s=%s" % (name, value))
    run(command + extra)
    run(["cmake", "--build", binary, "-j", "8"])


def needed(program):
    """The shared libraries a program names (readelf -d)."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", program], quiet=True))


# ------------------------------------------------------------- consumers

def install(args):
    prefix = prefix_of(args)
    shutil.rmtree(prefix, ignore_errors=True)
    run(["cmake", "--install", args.build, "--prefix", prefix])
    libdir = libdir_of(prefix)
    expected = ["include/hostlink.h", "include/hostlink_results.h"]
    for name in expected:
        if not os.path.isfile(os.path.join(prefix, name)):
            raise SystemExit("not installed: %s" % name)
    for name in ("libhostlink.so.1.0.1", "libhostlink.so.1", "libhostlink.so", "libhostlink.a",
                 "cmake/HostLink/HostLinkConfig.cmake", "cmake/HostLink/HostLinkConfigVersion.cmake",
                 "pkgconfig/hostlink.pc"):
        if not os.path.exists(os.path.join(libdir, name)):
            raise SystemExit("not installed: %s" % os.path.join(libdir, name))
    soname = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]",
                       run(["readelf", "-d", os.path.join(libdir, "libhostlink.so.1.0.1")], quiet=True))
    if soname is None or soname.group(1) != "libhostlink.so.1":
        raise SystemExit("SONAME is not libhostlink.so.1")
    license_file = os.path.join(prefix, "share", "doc", "HostLink", "LICENSE")
    with open(license_file) as f:
        if not f.read().startswith("MIT License"):
            raise SystemExit("%s is not the MIT licence" % license_file)
    stray = sorted(set(os.listdir(prefix)) - {"include", "lib", "lib64", "share"})
    if stray or sorted(os.listdir(os.path.join(prefix, "include"))) != sorted(
            os.path.basename(n) for n in expected):
        raise SystemExit("installed more than the library: %s" % (stray or os.listdir(
            os.path.join(prefix, "include"))))


def find_package(args):
    binary = fresh(os.path.join(args.work, "find_package"))
    cmake_configure(args, os.path.join(args.source, "tests/consumer/find_package"), binary,
                    ["-DCMAKE_PREFIX_PATH=" + prefix_of(args)])
    with open(os.path.join(binary, "package_version.txt")) as f:
        version = f.read().strip()
    with open(os.path.join(binary, "package_license.txt")) as f:
        license_name, license_file = f.read().split("\n")
    if license_name != "MIT" or not os.path.isfile(license_file):
        raise SystemExit("the package names licence %r in %r" % (license_name, license_file))
    run([os.path.join(binary, "pure_shared"), version])
    run([os.path.join(binary, "pure_static"), version])
    if "libhostlink.so.1" not in needed(os.path.join(binary, "pure_shared")):
        raise SystemExit("pure_shared does not load libhostlink.so.1")
    if any(n.startswith("libhostlink") for n in needed(os.path.join(binary, "pure_static"))):
        raise SystemExit("pure_static loads a shared libhostlink")
    trace = exchange(args, os.path.join(binary, "example_shared"))
    if trace != "v%s.0" % version:
        raise SystemExit("trace log version line %r, package version %s" % (trace, version))


def guide_block(args, marker):
    """The shell block of docs/integration.md that holds marker."""
    with open(os.path.join(args.source, "docs", "integration.md")) as f:
        found = [b for b in re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
                 if marker in b]
    if len(found) != 1:
        raise SystemExit("docs/integration.md: %d shell blocks hold %r" % (len(found), marker))
    return found[0]


def run_guide(script, env):
    print("+ (docs/integration.md)\n" + script, flush=True)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT, env=env)
    print(done.stdout, end="", flush=True)
    if done.returncode != 0:
        raise SystemExit("the guide's lines failed with status %d" % done.returncode)


def without_loader_path():
    return {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}


def pkg_config(args):
    binary = fresh(os.path.join(args.work, "pkg_config"))
    prefix = prefix_of(args)
    pc_folder = os.path.join(libdir_of(prefix), "pkgconfig")
    env = dict(without_loader_path(), PKG_CONFIG_PATH=pc_folder)
    version = run(["pkg-config", "--modversion", "hostlink"], env=env).strip()
    with open(os.path.join(pc_folder, "hostlink.pc")) as f:
        if "\nLicense: MIT\n" not in f.read():
            raise SystemExit("hostlink.pc names no MIT licence")
    program = os.path.join(binary, "app")
    script = guide_block(args, "pkg-config --cflags --libs hostlink")
    script = script.replace("/opt/hostlink/lib/pkgconfig", pc_folder).replace(
        "cc -o app app.c", "%s %s -Wall -Wextra -Werror -o %s %s" % (
            args.cc, args.c_flags, program,
            os.path.join(args.source, "tests/consumer/pure_calls.c")))
    run_guide(script, env)
    run([program, version], env=without_loader_path())   # found through its run path


def guide_build(args):
    """The guide's build of the libraries alone: the libraries installed, nothing else built."""
    build = os.path.join(fresh(os.path.join(args.work, "guide_build")), "build")
    prefix = os.path.join(args.work, "guide_build", "prefix")
    script = guide_block(args, "-DHOSTLINK_TESTS=OFF")
    script = (script.replace("-S hostlink", "-S " + args.source)
              .replace("-B build", "-B " + build).replace("--build build", "--build " + build)
              .replace("--install build", "--install " + build)
              .replace("/opt/hostlink", prefix))
    env = dict(os.environ, CC=args.cc, CXX=args.cxx or "c++", CFLAGS=args.c_flags,
               CXXFLAGS=args.cxx_flags)
    run_guide(script, env)
    libdir = libdir_of(prefix)
    for name in ("libhostlink.so.1", "libhostlink.a"):
        if not os.path.exists(os.path.join(libdir, name)):
            raise SystemExit("the guide's build installed no %s" % name)
    built = {name for _, _, names in os.walk(build) for name in names}
    extra = sorted(built & {"unit_tests", "posix_tests", "bench_exchange", "sample_terminal"})
    if extra:
        raise SystemExit("the libraries alone built %s too" % ", ".join(extra))


def makefile(args):
    binary = fresh(os.path.join(args.work, "makefile"))
    for name in ("Makefile", "example.c"):
        shutil.copy(os.path.join(args.source, "examples/c-program", name), binary)
    prefix = prefix_of(args)
    # Flags from the environment, as a user's shell gives them; the Makefile adds its own.
    env = dict(os.environ, CFLAGS=("-O2 -Werror " + args.c_flags).strip())
    run(["make", "-C", binary, "CC=" + args.cc, "HOSTLINK=" + prefix,
         "HOSTLINK_LIB=" + libdir_of(prefix)], env=env)
    trace = exchange(args, os.path.join(binary, "example"))
    if not trace.startswith("v"):
        raise SystemExit("no version line at the top of the trace log: %r" % trace)


def subdirectory(args):
    binary = fresh(os.path.join(args.work, "subdirectory"))
    cmake_configure(args, os.path.join(args.source, "tests/consumer/subdirectory"), binary,
                    ["-DHOSTLINK_SOURCE_DIR=" + args.source,
                     "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"])
    run([os.path.join(binary, "pure_static")])
    run([os.path.join(binary, "pure_shared")])


# ------------------------------------------------------- the host side

def free_port(source):
    """A port for the terminal's file service, chosen as the host emulator's tools choose it."""
    sys.path.insert(0, os.path.join(source, "host-tools"))
    from hostlink_tools.ports import unused_port
    return unused_port()


def exchange(args, program):
    """Runs program against the host emulator; returns the trace log's first line."""
    work = tempfile.mkdtemp(prefix="consumer-", dir=args.work)
    terminal = fresh(os.path.join(work, "terminal"))
    files = fresh(os.path.join(work, "host-files"))
    log_path = os.path.join(work, "host-emulator.log")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.source, "host-tools"))
    with open(log_path, "w") as log:
        host = subprocess.Popen([sys.executable, "-u", "-m", "hostlink_tools", "serve", "--port", "0",
                                 "--files", files, "--terminal", "127.0.0.1", "--timeout", "30"],
                                env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        port = None
        deadline = time.monotonic() + 30
        while port is None and time.monotonic() < deadline and host.poll() is None:
            with open(log_path) as f:
                found = re.search(r"serving on [0-9.]+:(\d+)", f.read())
            port = int(found.group(1)) if found else None
            time.sleep(0.05)
        if port is None:
            with open(log_path) as f:
                raise SystemExit("the host emulator did not start:\n" + f.read())
        settings = os.path.join(terminal, "terminal.ini")
        with open(settings, "w") as f:
            f.write("host_address = 127.0.0.1\nhost_port = %d\nfile_port = %d\n"
                    "own_address = 127.0.0.1\nroot = %s\n" % (port, free_port(args.source), terminal))
        trace = os.path.join(terminal, "__reqlog.l0g")
        open(trace, "wb").close()  # tracing is on while the file exists
        # Without LD_LIBRARY_PATH: the program finds the library through its run path.
        done = subprocess.run([program], env=dict(without_loader_path(),
                                                  HOSTLINK_TERMINAL=settings),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=TIMEOUT)
        print(done.stdout, end="")
        with open(log_path) as f:
            shown = "--- stderr\n%s--- host emulator\n%s" % (done.stderr, f.read())
        if done.returncode != 0 or done.stderr:
            raise SystemExit("%s ended with status %d\n%s" % (program, done.returncode, shown))
        with open(trace, "rb") as f:
            return f.readline().decode("ascii", "replace").rstrip("\r\n")
    finally:
        host.terminate()
        try:
            host.wait(10)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=["install", "find-package", "pkg-config", "makefile",
                                         "subdirectory", "guide-build"])
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    parser.add_argument("--build", help="HostLink's build folder (install)")
    parser.add_argument("--work", required=True, help="scratch folder of the consumers")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="")
    parser.add_argument("--c-flags", default="")
    parser.add_argument("--cxx-flags", default="")
    args = parser.parse_args()
    if args.kind == "install" and not args.build:
        parser.error("install needs --build")
    os.makedirs(args.work, exist_ok=True)
    {"install": install, "find-package": find_package, "pkg-config": pkg_config,
     "makefile": makefile, "subdirectory": subdirectory,
     "guide-build": guide_build}[args.kind](args)
    print("%s consumer: passed" % args.kind)
    return 0


if __name__ == "__main__":
    sys.exit(main())

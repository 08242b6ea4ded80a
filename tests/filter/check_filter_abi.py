#!/usr/bin/env python3
"""The filter library's outward face, read from the built file with readelf.

Usage: check_filter_abi.py [--readelf PATH] path/to/libvs_shw3.so

Fails (exit 1, one line per finding) when the library
  - lacks a routine or data object that hosts reach by name or through the
    routine table, or exports one with the wrong kind (routine, data),
  - exports anything else of its own: internal helpers stay hidden,
  - imports from the runtime anything but allocation routines, memset,
    memcmp and strcpy,
  - defines writable data (.data, .bss, thread-local, common): one loaded
    copy serves every document on every thread.
"""
import argparse
import re
import subprocess
import sys

# The routine table's routines, by the names the library exports them under.
TABLE_ROUTINES = """
VwStreamOpen VwStreamSection VwStreamRead VwStreamTell VwStreamSeek VwGetInfo
VwGetData VwSetData VwLocalUp VwLocalDown VwAllocProc VwFreeProc VwSetUser
VwSetSoRtn VwStreamClose VwStreamReadRecord VwDoSpecial VwGetSectionData
VwSetSectionData
""".split()
# Looked up by name: the table itself, the property-set readers and the
# readers they are built from.
NAMED_ROUTINES = """
VwGetRtns ProcessSlide HandleOLEDocumentProperties
SUMHandleSummaryInformation SUMHandleDocumentSummaryInformation
SUMHandleNormalPropertySet SUMHandlePropertyValue SUMOutputLPSTR
SUMOutputLPWSTR SUMLeadByte sumgetword sumgetdword
""".split()
EXPORTED_DATA = ["Shw3Id", "Shw3Init"]
ALLOWED_IMPORTS = {"malloc", "calloc", "realloc", "free", "memset", "memcmp", "strcpy"}

# What the toolchain's start files put in every shared object.
TOOLCHAIN_EXPORTS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
TOOLCHAIN_IMPORTS = {"__cxa_finalize", "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
                     "__gmon_start__"}
TOOLCHAIN_DATA = {"__dso_handle", "completed.0", "__TMC_END__", "_GLOBAL_OFFSET_TABLE_", "_DYNAMIC",
                  "__FRAME_END__", "__GNU_EH_FRAME_HDR", "_edata", "_end", "__bss_start", "__data_start",
                  "data_start"}
WRITABLE = re.compile(r"^\.(data|bss|tdata|tbss)(\.|$)")


def readelf(tool, *args):
    out = subprocess.run([tool, "-W", *args], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"check_filter_abi: {tool} {' '.join(args)}: {out.stderr.strip()}")
    return out.stdout


def section_names(tool, path):
    return {m.group(1): m.group(2)
            for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)", readelf(tool, "-S", path), re.M)}


def symbols(tool, path, dynamic):
    """(name, type, bind, section index) of the dynamic table, or of every
    symbol table the file has."""
    in_table = False
    for line in readelf(tool, "--dyn-syms" if dynamic else "-s", path).splitlines():
        if line.startswith("Symbol table"):
            in_table = not dynamic or ".dynsym" in line
            continue
        parts = line.split()
        if in_table and len(parts) >= 8 and parts[0].rstrip(":").isdigit():
            yield parts[7].split("@")[0], parts[3], parts[4], parts[6]


def findings(tool, path):
    exported, imported = {}, set()
    for name, kind, bind, index in symbols(tool, path, dynamic=True):
        if not name:
            continue
        if index == "UND":
            imported.add(name)
        elif bind in ("GLOBAL", "WEAK"):
            exported[name] = kind
    for name in TABLE_ROUTINES + NAMED_ROUTINES:
        if exported.get(name) != "FUNC":
            yield f"{path}: does not export the routine {name}"
    for name in EXPORTED_DATA:
        if exported.get(name) != "OBJECT":
            yield f"{path}: does not export the data object {name}"
    for name in sorted(set(exported) - set(TABLE_ROUTINES) - set(NAMED_ROUTINES) - set(EXPORTED_DATA)
                       - TOOLCHAIN_EXPORTS):
        yield f"{path}: exports {name}, which no host needs (hide it)"
    for name in sorted(imported - ALLOWED_IMPORTS - TOOLCHAIN_IMPORTS):
        yield f"{path}: imports {name}, beyond allocation, memset, memcmp and strcpy"
    sections = section_names(tool, path)
    for name, kind, bind, index in symbols(tool, path, dynamic=False):
        if index == "COM":
            yield f"{path}: writable data {name} (common)"
        elif (kind in ("OBJECT", "TLS", "NOTYPE") and name and name not in TOOLCHAIN_DATA
              and WRITABLE.match(sections.get(index, ""))):
            yield f"{path}: writable data {name} in {sections[index]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("library")
    args = parser.parse_args()
    found = list(findings(args.readelf, args.library))
    for line in found:
        print(line)
    if not found:
        print(f"{args.library}: exports and imports as they should be")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

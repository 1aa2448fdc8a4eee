#!/usr/bin/python3
"""Seals and installs the built-in model pack (used by tools/fetch-builtin-models).

  builtin_pack.py check ROOT PINNED
      exit 0 when ROOT's current generation is sealed and its artifact files
      match PINNED (the digest of their sorted "sha256sum" listing), else 1.
  builtin_pack.py install ROOT STAGED PINNED RELEASE_ID
      checks STAGED's artifacts against PINNED, writes its manifest with each
      artifact's digest ("model_sha256") and the pack digest ("pack_sha256"),
      moves it into a new generation folder below ROOT/releases and then
      switches ROOT/current-release.json to it atomically. Generations are
      never changed once they exist; the previous one is kept, older ones and
      the old "releases/current" layout are removed.

The artifact digest is the model registry's: SHA-256 over keyed fields
("<byte length>:<bytes>") of "artifact-directory-v1", then per entry in
relative-path order "D" rel, or "F" rel size contents.
"""
import hashlib
import json
import os
import re
import shutil
import sys
import uuid

KEYS = ["birdness", "subject", "head", "eye"]
POINTER = "current-release.json"


def field(h, text):
    data = text.encode("utf-8")
    h.update(str(len(data)).encode("ascii") + b":" + data)


def artifact_digest(path):
    h = hashlib.sha256()
    if os.path.islink(path):
        raise ValueError("symbolic link in artifact: " + path)
    if os.path.isdir(path):
        entries = []
        for folder, dirs, files in os.walk(path):
            for name in dirs + files:
                full = os.path.join(folder, name)
                entries.append((os.path.relpath(full, path), full))
        entries.sort(key=lambda e: e[0].encode("utf-8"))
        field(h, "artifact-directory-v1")
        for rel, full in entries:
            if os.path.islink(full):
                raise ValueError("symbolic link in artifact: " + full)
            if os.path.isdir(full):
                field(h, "D")
                field(h, rel)
            else:
                field(h, "F")
                field(h, rel)
                field(h, str(os.path.getsize(full)))
                with open(full, "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
    else:
        field(h, "artifact-file-v1")
        field(h, str(os.path.getsize(path)))
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
    return h.hexdigest()


def listing_digest(release):
    """sha256 of `sha256sum` lines of every artifact file, sorted by path."""
    lines = []
    for key in KEYS:
        base = os.path.join(release, key + ".kmodel")
        for folder, _, files in os.walk(base):
            for name in files:
                full = os.path.join(folder, name)
                with open(full, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                lines.append((("./" + os.path.relpath(full, release)).encode("utf-8"), digest))
    lines.sort()
    text = "".join("%s  %s\n" % (d, p.decode("utf-8")) for p, d in lines)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def current_generation(root):
    """(folder, manifest bytes) named by ROOT's pointer, or None."""
    try:
        with open(os.path.join(root, POINTER), "rb") as f:
            pointer = json.loads(f.read())
        manifest_path = pointer["manifest"]
        if not re.fullmatch(r"releases/[A-Za-z0-9._-]+/manifest\.json", manifest_path):
            return None
        with open(os.path.join(root, manifest_path), "rb") as f:
            manifest = f.read()
        if hashlib.sha256(manifest).hexdigest() != pointer.get("manifest_sha256", "").lower():
            return None
        return os.path.dirname(os.path.join(root, manifest_path)), manifest
    except (OSError, ValueError, KeyError, TypeError):
        return None


def check(root, pinned):
    current = current_generation(root)
    if current is None:
        return 1
    folder, manifest_bytes = current
    try:
        manifest = json.loads(manifest_bytes)
        hashes = manifest["model_sha256"]
        for key in KEYS:
            if artifact_digest(os.path.join(folder, manifest["models"][key])) != hashes[key]:
                return 1
        if manifest.get("pack_sha256") != pinned or listing_digest(folder) != pinned:
            return 1
    except (OSError, ValueError, KeyError, TypeError):
        return 1
    return 0


def write_atomically(path, data):
    tmp = "%s.tmp-%s" % (path, uuid.uuid4())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def install(root, staged, pinned, release_id):
    got = listing_digest(staged)
    if got != pinned:
        sys.stderr.write("converted pack sha256 mismatch: expected %s, got %s\n" % (pinned, got))
        return 1
    # Digests are taken after every artifact file is written.
    models = {key: key + ".kmodel" for key in KEYS}
    manifest = {
        "models": models,
        "model_sha256": {key: artifact_digest(os.path.join(staged, models[key])) for key in KEYS},
        "pack_sha256": pinned,
        "release_id": release_id,
        "targets": KEYS,
    }
    manifest_bytes = (json.dumps(manifest, sort_keys=True, separators=(",", ":")) + "\n").encode("utf-8")
    with open(os.path.join(staged, "manifest.json"), "xb") as f:
        f.write(manifest_bytes)

    releases = os.path.join(root, "releases")
    os.makedirs(releases, exist_ok=True)
    previous = current_generation(root)
    # Built beside its final place (the same file system), then renamed.
    staging = os.path.join(releases, ".staging-" + str(uuid.uuid4()))
    shutil.copytree(staged, staging)
    name = "%s--generation-%s" % (release_id, uuid.uuid4())
    os.rename(staging, os.path.join(releases, name))
    pointer = {"manifest": "releases/%s/manifest.json" % name,
               "manifest_sha256": hashlib.sha256(manifest_bytes).hexdigest()}
    write_atomically(os.path.join(root, POINTER),
                     (json.dumps(pointer, sort_keys=True, separators=(",", ":")) + "\n").encode("utf-8"))

    keep = {name}
    if previous is not None:
        keep.add(os.path.basename(previous[0]))
    for entry in os.listdir(releases):
        if entry not in keep:
            shutil.rmtree(os.path.join(releases, entry), ignore_errors=True)
    legacy = os.path.join(root, ".pack-sha256")
    if os.path.exists(legacy):
        os.remove(legacy)
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 6 and argv[1] == "install":
        return install(argv[2], argv[3], argv[4], argv[5])
    if len(argv) == 3 and argv[1] == "digest":
        print(artifact_digest(argv[2]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

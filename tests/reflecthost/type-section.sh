#!/usr/bin/env bash
# The library's .zyn.type section holds the full names of its types,
# NUL-terminated, unit by unit: each unit's names in its order.
set -euo pipefail
names=$(readelf -p .zyn.type "$1" | sed -nE 's/^ *\[ *[0-9a-f]+\]  (.*)$/\1/p')
expect_run() {
  # The names of one unit, one after the other.
  local joined
  joined=$(printf '%s\n' "$@")
  if [[ $'\n'"$names"$'\n' != *$'\n'"$joined"$'\n'* ]]; then
    echo "missing in .zyn.type, in this order: $*" >&2
    echo "section holds:" >&2
    echo "$names" >&2
    exit 1
  fi
}
expect_run Pellix::Clause Pellix::Speed Pellix::Request Pellix::Config
expect_run Pellix::MdioMountCompletePoller Pellix::Client Pellix::MdioDir
expect_run MdioVorn::VornDesc MdioVorn::VornDir
expect_run Mdio::VornAddress Mdio::Vorn
expect_run Mdio::MdioOp Mdio::Bloblet Mdio::Blob Mdio::BlobGroup Mdio::BlobDir
expect_run Mdio::BlobWriter::State Mdio::BlobWriter::Status Mdio::BlobWriter::InternalState Mdio::BlobWriter Mdio::BlobWriterCreator Mdio::BlobWriterRoot

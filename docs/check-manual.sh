#!/usr/bin/env bash
# Checks the built manual: every font embedded, and the Japanese headings
# present as text (so the fonts carry real characters, not pictures).
set -euo pipefail
pdf=${1:?usage: check-manual.sh PDF}
fonts=$(pdffonts "$pdf" | tail -n +3)
[ -n "$fonts" ] || { echo "no fonts in $pdf" >&2; exit 1; }
if echo "$fonts" | awk '{ if ($(NF-4) != "yes") bad = 1 } END { exit !bad }'; then
  echo "fonts not embedded:" >&2; echo "$fonts" >&2; exit 1
fi
text=$(pdftotext -enc UTF-8 "$pdf" -)
for heading in はじめに 予定の追加と編集 繰り返し予定 通知と通知音 表示と起動の設定 \
               予定データの保存先 ZIPバックアップ・復元 Googleカレンダー連携 メッセージが出たとき; do
  grep -qF "$heading" <<<"$text" || { echo "heading missing: $heading" >&2; exit 1; }
done
echo "manual ok: $(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}') pages"

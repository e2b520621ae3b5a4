// Reads the OAuth client file the user downloads from Google for a desktop app.
import type { GoogleOAuthClient } from '../logic/types.ts';

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function readOAuthClientJson(text: string): GoogleOAuthClient {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('GoogleからダウンロードしたOAuthクライアントJSONを選択してください');
  }
  const member =
    typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>).installed
      : undefined;
  const installed =
    typeof member === 'object' && member !== null && !Array.isArray(member) ? (member as Record<string, unknown>) : {};
  const clientId = trimmedText(installed.client_id);
  if (!clientId) throw new Error('デスクトップアプリ用のOAuthクライアントIDが見つかりません');
  return { clientId, clientSecret: trimmedText(installed.client_secret), projectId: trimmedText(installed.project_id) };
}

// The Google Calendar accounts: the integration switch, the user's own OAuth client,
// up to three connected accounts with their calendars, the default targets of new
// events, re-authorising, disconnecting and a synchronisation by hand.
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent } from 'react';
import {
  googleConnectAccount,
  googleCredentialStatuses,
  googleDisconnectAccount,
  googleListCalendars,
  readOAuthClientJson,
} from '../bridge/index.ts';
import type { GoogleAccount, GoogleIntegrationSettings } from '../logic/types.ts';
import type { SaveOutcome } from '../shared/contract.ts';
import { failureText, localDateTime, whenStored } from './failure.ts';
import {
  accountLabel,
  calendarChange,
  calendarOptions,
  maxGoogleAccounts,
  shouldDropOtherCredential,
  toggledTarget,
  withAccountChange,
  withConnectedAccount,
  withoutAccount,
  withReauthorizedAccount,
  type CalendarChoice,
} from './googleAccounts.ts';

export interface GoogleSettingsPanelProps {
  google: GoogleIntegrationSettings;
  /** Saves the whole new Google settings; completes when the save has ended, with how it ended. */
  onChange: (google: GoogleIntegrationSettings) => Promise<SaveOutcome>;
  onSync: () => void;
  syncBusy: boolean;
}

export default function GoogleSettingsPanel({ google, onChange, onSync, syncBusy }: GoogleSettingsPanelProps) {
  const [action, setAction] = useState<string | null>(null);
  const [savingTargets, setSavingTargets] = useState(false);
  const [status, setStatus] = useState('');
  const [credentials, setCredentials] = useState<Record<string, boolean>>({});
  const [calendarLists, setCalendarLists] = useState<Record<string, CalendarChoice[]>>({});
  // Requests finish later; they build their change on the settings as they are then.
  const latest = useRef(google);
  const actionRunning = useRef(false);
  const targetsSaving = useRef(false);
  const mounted = useRef(true);
  useLayoutEffect(() => {
    latest.current = google;
  });
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const accounts = google.accounts;
  useEffect(() => {
    if (accounts.length === 0) return;
    let current = true;
    googleCredentialStatuses(accounts.map((account) => account.id)).then(
      (answer) => {
        if (current) setCredentials(Object.fromEntries(answer.map((entry) => [entry.accountId, entry.available])));
      },
      (failure: unknown) => current && setStatus(`認証状態を確認できませんでした: ${failureText(failure)}`),
    );
    return () => {
      current = false;
    };
  }, [accounts]);

  /** Runs one action at a time; a second one started meanwhile is ignored. */
  async function runAction(key: string, work: () => Promise<void>) {
    if (actionRunning.current) return;
    actionRunning.current = true;
    setAction(key);
    try {
      await work();
    } finally {
      actionRunning.current = false;
      if (mounted.current) setAction(null);
    }
  }

  const show = (text: string) => mounted.current && setStatus(text);
  /** Saves a change; fails with the save's text when nothing was stored. */
  const store = (next: GoogleIntegrationSettings) => whenStored(onChange(next));
  const connected = (account: GoogleAccount) => credentials[account.id] ?? !account.needsReauth;
  const rememberConnection = (id: string, calendars: CalendarChoice[]) => {
    if (!mounted.current) return;
    setCalendarLists((lists) => ({ ...lists, [id]: calendars }));
    setCredentials((map) => ({ ...map, [id]: true }));
  };

  /**
   * After a connection whose account could not be saved: a credential stored for an
   * account that is not listed is revoked and deleted again (its failure ignored), so that
   * nothing stays on this PC for an account the calendar does not know; the credential of
   * a listed account is the one that account now works with, and stays.
   */
  async function keepOrDropCredential(id: string) {
    if (shouldDropOtherCredential(latest.current, id)) {
      await googleDisconnectAccount(id).catch(() => {});
    } else if (mounted.current) {
      setCredentials((map) => ({ ...map, [id]: true }));
    }
  }

  function loadClient(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    void runAction('client', async () => {
      try {
        const client = readOAuthClientJson(await file.text());
        await store({ ...latest.current, enabled: true, client });
        show('OAuthクライアント設定を読み込みました。続けてGoogleアカウントを接続してください。');
      } catch (failure) {
        show(failureText(failure));
      }
    });
  }

  function connect() {
    const client = google.client;
    if (!client) return setStatus('先にOAuthクライアントJSONを読み込んでください。');
    if (google.accounts.length >= maxGoogleAccounts) return setStatus('Googleアカウントは3件まで接続できます。');
    void runAction('connect', async () => {
      setStatus('ブラウザーでGoogleアカウントを選び、アクセスを許可してください…');
      try {
        const { account, calendars } = await googleConnectAccount(client);
        try {
          await store(withConnectedAccount(latest.current, account));
        } catch (failure) {
          await keepOrDropCredential(account.id);
          throw failure;
        }
        rememberConnection(account.id, calendars);
        show(`${account.email} を接続しました。`);
      } catch (failure) {
        show(`Googleアカウントを接続できませんでした: ${failureText(failure)}`);
      }
    });
  }

  function reauthorize(target: GoogleAccount) {
    const client = google.client;
    if (!client) return setStatus('OAuthクライアント設定を読み込み直してください。');
    void runAction(`reauth-${target.id}`, async () => {
      setStatus('ブラウザーで同じGoogleアカウントを選んでください…');
      try {
        const { account, calendars } = await googleConnectAccount(client);
        if (account.id !== target.id) {
          if (shouldDropOtherCredential(latest.current, account.id)) {
            await googleDisconnectAccount(account.id).catch(() => {});
          }
          show(`別のアカウント（${account.email}）が選択されました。${target.email} を選び直してください。`);
          return;
        }
        try {
          await store(withReauthorizedAccount(latest.current, target.id, account));
        } catch (failure) {
          await keepOrDropCredential(account.id);
          throw failure;
        }
        rememberConnection(account.id, calendars);
        show(`${account.email} を再認証しました。`);
      } catch (failure) {
        show(`再認証できませんでした: ${failureText(failure)}`);
      }
    });
  }

  function loadCalendars(account: GoogleAccount) {
    const client = google.client;
    if (!client || calendarLists[account.id]) return;
    void runAction(`calendars-${account.id}`, async () => {
      try {
        const list = await googleListCalendars(client, account.id);
        if (mounted.current) setCalendarLists((lists) => ({ ...lists, [account.id]: list }));
      } catch (failure) {
        show(`カレンダー一覧を取得できませんでした: ${failureText(failure)}`);
      }
    });
  }

  function disconnect(account: GoogleAccount) {
    const question = `${account.email} との接続を解除しますか？\n取り込んだ予定はVellarinのローカル予定として残します。`;
    if (!window.confirm(question)) return;
    void runAction(`disconnect-${account.id}`, async () => {
      try {
        const answer = await googleDisconnectAccount(account.id);
        // The credential is gone whether or not the list is saved; an account still
        // listed after a failed save shows that it needs re-authorising.
        if (mounted.current) setCredentials((map) => ({ ...map, [account.id]: false }));
        await store(withoutAccount(latest.current, account.id));
        show(answer.message);
      } catch (failure) {
        show(`接続を解除できませんでした: ${failureText(failure)}`);
      }
    });
  }

  async function saveTargets(targets: string[]) {
    if (targetsSaving.current) return;
    targetsSaving.current = true;
    setSavingTargets(true);
    try {
      await store({ ...latest.current, defaultSyncTargets: targets });
    } catch (failure) {
      show(`既定の保存先を変更できませんでした: ${failureText(failure)}`);
    } finally {
      targetsSaving.current = false;
      if (mounted.current) setSavingTargets(false);
    }
  }

  const busy = action !== null;
  const syncEnabledAccounts = accounts.filter((account) => account.syncEnabled);
  const allTargeted = syncEnabledAccounts.every((account) => google.defaultSyncTargets.includes(account.id));
  const targetsLocked = savingTargets || busy || syncBusy;

  return (
    <section className="settings-section google-settings">
      <div className="settings-row">
        <div>
          <h3>Googleカレンダー連携</h3>
          <p>任意機能です。接続した場合だけGoogleへ通信します。予定と認証情報をZ-UNOへ送信することはありません。</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={google.enabled}
          aria-label="Googleカレンダー連携"
          className={google.enabled ? 'switch on' : 'switch'}
          onClick={() => void onChange({ ...google, enabled: !google.enabled })}
        >
          <span />
        </button>
      </div>
      {google.enabled && (
        <div className="google-settings-content">
          <div className="oauth-client-card">
            <div>
              <strong>利用者自身のOAuthクライアント</strong>
              <small>
                {google.client
                  ? `設定済み${google.client.projectId ? `（${google.client.projectId}）` : ''}`
                  : 'Google Cloudで作成したデスクトップアプリ用JSONが必要です'}
              </small>
            </div>
            <label className="secondary-button file-button">
              {google.client ? 'JSONを読み直す' : 'JSONを選択'}
              <input type="file" accept="application/json,.json" disabled={busy} onChange={loadClient} />
            </label>
          </div>
          <p className="native-note oauth-publishing-note">
            常用する場合は、利用者自身のGoogle Auth Platformで公開ステータスを「In production」にしてください。個人利用ではOAuth審査やWebサイト登録は不要です。Testingのままでは認証が原則7日で切れます。
          </p>
          <div className="google-account-heading">
            <div>
              <strong>接続アカウント</strong>
              <small>{`${accounts.length}/3件`}</small>
            </div>
            <div className="google-heading-actions">
              {syncEnabledAccounts.length > 0 && (
                <button type="button" className="secondary-button" disabled={busy || syncBusy} onClick={onSync}>
                  {syncBusy ? '同期中…' : '↻ 今すぐ同期'}
                </button>
              )}
              <button
                type="button"
                className="secondary-button"
                disabled={!google.client || busy || syncBusy || accounts.length >= maxGoogleAccounts}
                onClick={connect}
              >
                ＋ アカウントを接続
              </button>
            </div>
          </div>
          {accounts.length === 0 ? (
            <p className="google-empty">接続済みのGoogleアカウントはありません。</p>
          ) : (
            <ul className="google-account-list">
              {accounts.map((account) => {
                const isConnected = connected(account);
                const list = calendarLists[account.id];
                return (
                  <li key={account.id} className="google-account-card">
                    <div className="google-account-title">
                      <div>
                        <strong>{accountLabel(account)}</strong>
                        <small>{account.email}</small>
                      </div>
                      {isConnected ? (
                        <span className="connection-badge connected">接続済み</span>
                      ) : (
                        <span className="connection-badge warning">再認証が必要</span>
                      )}
                    </div>
                    <label className="field">
                      <span>同期するカレンダー</span>
                      <select
                        value={account.calendarId}
                        disabled={!isConnected || account.lastSyncAt !== '' || action === `calendars-${account.id}`}
                        onFocus={() => loadCalendars(account)}
                        onChange={(event) => {
                          const option = event.target.selectedOptions[0];
                          void onChange(
                            withAccountChange(latest.current, account.id, calendarChange(event.target.value, option?.text ?? '', list)),
                          );
                        }}
                      >
                        {calendarOptions(account, list).map((option) => (
                          <option key={option.id} value={option.id}>
                            {option.label}
                          </option>
                        ))}
                      </select>
                    </label>
                    {account.lastSyncAt !== '' && (
                      <small className="calendar-lock-note">
                        同期開始後に対象カレンダーを変える場合は、いったん接続を解除して接続し直してください。
                      </small>
                    )}
                    <div className="google-account-actions">
                      <label className="toggle-field">
                        <input
                          type="checkbox"
                          checked={account.syncEnabled}
                          onChange={(event) =>
                            void onChange(withAccountChange(latest.current, account.id, { syncEnabled: event.target.checked }))
                          }
                        />
                        <span className="toggle-track" />
                        このアカウントと同期
                      </label>
                      {!isConnected && (
                        <button
                          type="button"
                          className="secondary-button"
                          disabled={busy || syncBusy}
                          onClick={() => reauthorize(account)}
                        >
                          再認証
                        </button>
                      )}
                      <button
                        type="button"
                        className="danger-button"
                        disabled={busy || syncBusy}
                        onClick={() => disconnect(account)}
                      >
                        接続解除
                      </button>
                    </div>
                    {account.lastSyncAt !== '' && (
                      <small className="last-sync">{`最終同期: ${localDateTime(account.lastSyncAt)}`}</small>
                    )}
                    {account.lastError !== '' && <p className="google-error">{account.lastError}</p>}
                  </li>
                );
              })}
            </ul>
          )}
          {accounts.length > 0 && (
            <div className="default-sync-targets">
              <div className="default-sync-heading">
                <div>
                  <strong>新しい予定の既定の保存先</strong>
                  <small>新規予定で自動選択します。予定ごとに解除・変更できます。</small>
                </div>
                {syncEnabledAccounts.length > 0 && (
                  <button
                    type="button"
                    className="text-button"
                    disabled={targetsLocked}
                    onClick={() => void saveTargets(allTargeted ? [] : syncEnabledAccounts.map((account) => account.id))}
                  >
                    {allTargeted ? 'すべて解除' : 'すべて選択'}
                  </button>
                )}
              </div>
              {syncEnabledAccounts.length === 0 ? (
                <p className="google-empty">「このアカウントと同期」をONにすると既定の保存先へ選べます。</p>
              ) : (
                <div className="sync-target-list default-sync-list">
                  {syncEnabledAccounts.map((account) => (
                    <label key={account.id}>
                      <input
                        type="checkbox"
                        checked={google.defaultSyncTargets.includes(account.id)}
                        disabled={targetsLocked}
                        onChange={(event) =>
                          void saveTargets(toggledTarget(latest.current.defaultSyncTargets, account.id, event.target.checked))
                        }
                      />
                      <span>
                        <strong>{accountLabel(account)}</strong>
                        <small>{account.calendarName || account.email}</small>
                      </span>
                    </label>
                  ))}
                </div>
              )}
              <p className="default-sync-note">何も選ばない場合、新しい予定は従来どおりローカルだけへ保存します。</p>
            </div>
          )}
          <p className="native-note">
            認証用の更新トークンはWindows資格情報マネージャーへ保存されます。別のPCでは同じアカウントを再認証してください。
          </p>
        </div>
      )}
      {status && (
        <p className="settings-status" role="status">
          {status}
        </p>
      )}
    </section>
  );
}

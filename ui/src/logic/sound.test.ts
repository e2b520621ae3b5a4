import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  autoStopPlayer,
  createSoundPlayer,
  soundFailureMessage,
  soundOptions,
  type SoundChoice,
  type SoundPlayer,
} from './sound.ts';
import { showWindowFailureMessage } from './reminders.ts';
import { midiFile, noteOff, noteOn, trackChunk } from '../testing/midiTestFiles.ts';

const neverLoads = async (): Promise<Uint8Array> => {
  throw new Error('the custom sound was loaded');
};
const choice = (fields: Partial<SoundChoice>): SoundChoice => ({
  soundId: 'gentle-chimes',
  volume: 35,
  customSound: null,
  ...fields,
});

describe('soundOptions', () => {
  it('lists the five built-in sounds in dialog order, each with its own asset', () => {
    expect(soundOptions.map((o) => [o.id, o.name, o.description])).toEqual([
      ['gentle-chimes', 'やわらぎ', '澄んだチャイム'],
      ['deep-drop', '深い雫', '静かに響く低い音'],
      ['small-bell', '小鈴', '控えめな鈴の音'],
      ['gentle-piano', '朝露のピアノ', 'やわらかな短いピアノ'],
      ['quiet-kalimba', '木漏れ日のカリンバ', '穏やかな木の音色'],
    ]);
    for (const option of soundOptions) expect(option.sourceUrl).toMatch(new RegExp(`${option.id}[^/]*\\.ogg$`));
  });
});

describe('createSoundPlayer', () => {
  it.each([
    ['volume 0 with a built-in sound', choice({ volume: 0 })],
    ['a negative volume with a custom sound', choice({ soundId: 'custom', volume: -1 })],
    ['silent at full volume', choice({ soundId: 'silent', volume: 100 })],
  ])('gives a player that plays nothing for %s', async (_name, settings) => {
    const player = await createSoundPlayer(settings, { loadCustomSound: neverLoads });
    expect(() => player.stop()).not.toThrow();
  });

  it.each([
    ['custom without a stored sound', choice({ soundId: 'custom' }), 'カスタム通知音が設定されていません'],
    ['an unknown built-in id', choice({ soundId: 'temple-gong' }), '選択した標準通知音を確認できません'],
  ])('refuses %s', async (_name, settings, message) => {
    await expect(createSoundPlayer(settings, { loadCustomSound: neverLoads })).rejects.toThrow(message);
  });

  it("passes on the loader's failure and the MIDI reader's refusal unchanged", async () => {
    const midi = choice({
      soundId: 'custom',
      customSound: { displayName: 'a.mid', storedFileName: 'custom.mid', mimeType: 'audio/midi', kind: 'midi' },
    });
    const previewOnly = async (): Promise<Uint8Array> => {
      throw new Error('カスタム通知音はWindowsアプリ版で再生してください');
    };
    await expect(createSoundPlayer(midi, { loadCustomSound: previewOnly })).rejects.toThrow(
      'カスタム通知音はWindowsアプリ版で再生してください',
    );

    const requested: string[] = [];
    const smpte = midiFile([trackChunk([noteOn(0, 60), noteOff(10, 60)])], { division: 0xe250 });
    const load = async (name: string) => {
      requested.push(name);
      return smpte;
    };
    await expect(createSoundPlayer(midi, { loadCustomSound: load })).rejects.toThrow('SMPTE時間形式のMIDIには対応していません');
    expect(requested).toEqual(['custom.mid']);
  });
});

describe('failure toasts', () => {
  it.each([
    [soundFailureMessage(new Error('選択した標準通知音を確認できません')), '通知音を再生できませんでした: Error: 選択した標準通知音を確認できません'],
    [soundFailureMessage(new DOMException('denied', 'NotAllowedError')), '通知音を再生できませんでした: NotAllowedError: denied'],
    [showWindowFailureMessage('ウィンドウがありません'), '通知画面を表示できませんでした: ウィンドウがありません'],
  ])('%s', (message, expected) => {
    // An ASCII colon and space, not the full-width colon.
    expect(message).toBe(expected);
  });
});

describe('autoStopPlayer', () => {
  afterEach(() => vi.useRealTimers());

  const countingPlayer = () => {
    const player = { stops: 0, stop() { player.stops += 1; } };
    return player satisfies SoundPlayer;
  };

  it('stops the player after the time, by default 12 s, then tells the caller once', () => {
    vi.useFakeTimers();
    const player = countingPlayer();
    const onStop = vi.fn();
    autoStopPlayer(player, onStop);
    vi.advanceTimersByTime(11_999);
    expect([player.stops, onStop.mock.calls.length]).toEqual([0, 0]);
    vi.advanceTimersByTime(1);
    expect([player.stops, onStop.mock.calls.length]).toEqual([1, 1]);
    vi.advanceTimersByTime(60_000);
    expect([player.stops, onStop.mock.calls.length]).toEqual([1, 1]);
  });

  it('cancels the limit without stopping the player', () => {
    vi.useFakeTimers();
    const player = countingPlayer();
    const onStop = vi.fn();
    const cancel = autoStopPlayer(player, onStop, 3000);
    cancel();
    vi.advanceTimersByTime(10_000);
    expect([player.stops, onStop.mock.calls.length]).toEqual([0, 0]);
  });
});

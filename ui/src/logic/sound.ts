// The notification sound players. Every player loops until its caller stops it;
// callers bound it with autoStopPlayer or their own stop.
import gentleChimesUrl from '../assets/sounds/gentle-chimes.ogg';
import deepDropUrl from '../assets/sounds/deep-drop.ogg';
import smallBellUrl from '../assets/sounds/small-bell.ogg';
import gentlePianoUrl from '../assets/sounds/gentle-piano.ogg';
import quietKalimbaUrl from '../assets/sounds/quiet-kalimba.ogg';
import { playMidi, volumeFactor, type AudioContextFactory } from './midiPlayer.ts';
import { failureText } from './failure.ts';
import type { BuiltInSoundId, CustomNotificationSound } from './types.ts';

export interface SoundOption {
  id: BuiltInSoundId;
  name: string;
  description: string;
  sourceUrl: string;
}

/** The built-in sounds, in the order the settings dialog shows them. */
export const soundOptions: readonly SoundOption[] = [
  { id: 'gentle-chimes', name: 'やわらぎ', description: '澄んだチャイム', sourceUrl: gentleChimesUrl },
  { id: 'deep-drop', name: '深い雫', description: '静かに響く低い音', sourceUrl: deepDropUrl },
  { id: 'small-bell', name: '小鈴', description: '控えめな鈴の音', sourceUrl: smallBellUrl },
  { id: 'gentle-piano', name: '朝露のピアノ', description: 'やわらかな短いピアノ', sourceUrl: gentlePianoUrl },
  { id: 'quiet-kalimba', name: '木漏れ日のカリンバ', description: '穏やかな木の音色', sourceUrl: quietKalimbaUrl },
];

export interface SoundPlayer {
  /** Ends the sound at once and releases what the player holds. */
  stop(): void;
}

/** What a player needs of the notification settings; `soundId` may hold any stored text. */
export interface SoundChoice {
  soundId: string;
  volume: number;
  customSound: CustomNotificationSound | null;
}

export interface SoundPlayerDeps {
  /** Answers the bytes of the stored custom sound file (the back end's loader). */
  loadCustomSound: (storedFileName: string) => Promise<Uint8Array | ArrayBuffer>;
  /** Makes the audio context of the MIDI synthesiser. */
  createAudioContext?: AudioContextFactory;
}

export const defaultAutoStopMs = 12_000;

const silentPlayer: SoundPlayer = { stop() {} };

/** The text of a failure: an Error's message, or the bare message the back end's bridge rejects with. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  // A DOMException is not an Error in every engine; its message is still the text.
  const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : String(error);
}

/** The toast for a sound that cannot start, in the reminder popup and the settings preview. */
export function soundFailureMessage(error: unknown): string {
  return `通知音を再生できませんでした: ${failureText(error)}`;
}

async function startLoopingAudio(url: string, volume: number): Promise<HTMLAudioElement> {
  const audio = new Audio(url);
  audio.loop = true;
  audio.volume = volumeFactor(volume);
  await audio.play();
  return audio;
}

function rewind(audio: HTMLAudioElement) {
  audio.pause();
  audio.currentTime = 0;
}

/** Starts the chosen notification sound; rejects with the message the caller shows. */
export async function createSoundPlayer(choice: SoundChoice, deps: SoundPlayerDeps): Promise<SoundPlayer> {
  if (choice.soundId === 'silent' || !(choice.volume > 0)) return silentPlayer;

  if (choice.soundId === 'custom') {
    const custom = choice.customSound;
    if (!custom) throw new Error('カスタム通知音が設定されていません');
    const bytes = await deps.loadCustomSound(custom.storedFileName);
    if (custom.kind === 'midi') return playMidi(bytes, choice.volume, deps.createAudioContext);

    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: custom.mimeType }));
    let audio: HTMLAudioElement;
    try {
      audio = await startLoopingAudio(url, choice.volume);
    } catch (error) {
      URL.revokeObjectURL(url);
      throw new Error(`この音声を再生できません: ${errorText(error)}`, { cause: error });
    }
    return {
      stop() {
        rewind(audio);
        URL.revokeObjectURL(url);
      },
    };
  }

  const option = soundOptions.find((candidate) => candidate.id === choice.soundId);
  if (!option) throw new Error('選択した標準通知音を確認できません');
  const audio = await startLoopingAudio(option.sourceUrl, choice.volume);
  return { stop: () => rewind(audio) };
}

/** Stops the player after `ms` and then calls `onStop`; the returned function cancels the limit only. */
export function autoStopPlayer(player: SoundPlayer, onStop: () => void, ms: number = defaultAutoStopMs): () => void {
  let armed = true;
  const timer = setTimeout(() => {
    if (!armed) return;
    armed = false;
    player.stop();
    onStop();
  }, ms);
  return () => {
    armed = false;
    clearTimeout(timer);
  };
}

// A bridge object that answers like the test harness for a few commands and records
// every command, for tests that steer time with fake timers (a real process cannot
// answer inside fake time). Commands it has no answer for are refused as the back end
// refuses unknown names.
import type { VellarinBridge } from '../bridge/desktop.ts';
import type { SentCommand } from './backend.ts';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface RecordingBridge extends VellarinBridge {
  sent: SentCommand[];
  answers: Record<string, Answer>;
  names(): string[];
}

export function recordingBridge(answers: Record<string, Answer>): RecordingBridge {
  const bridge: RecordingBridge = {
    sent: [],
    answers,
    names: () => bridge.sent.map((command) => command.cmd),
    async invoke(cmd, args) {
      bridge.sent.push({ cmd, args });
      if (!(cmd in bridge.answers)) throw `unknown command: ${cmd}`;
      const answer = bridge.answers[cmd];
      return typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
  };
  return bridge;
}

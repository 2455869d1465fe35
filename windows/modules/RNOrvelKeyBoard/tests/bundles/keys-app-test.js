// Test bundle of the key modules' app-process test: prints one JSON line for what it reads of the key
// constants, then one per key event, until the app ends.
'use strict';

const out = (line) => process.stdout.write(JSON.stringify(line) + '\n');

const events = [
  'Command+A_Down', 'Command+A_Up', 'Command_Down', 'Command_Up', 'Shift_Down', 'Shift_Up',
  'Delete_Down', 'Delete_Up', 'Blank_Down', 'Blank_Up', 'ESC_Down', 'ESC_Up', 'Return_Down', 'Return_Up',
  'Up_Down', 'Up_Up', 'Down_Down', 'Down_Up', 'Left_Down', 'Left_Up', 'Right_Down', 'Right_Up',
];
for (const name of events) {
  DeviceEventEmitter.addListener(name, (...args) => out({ event: name, args: args.length }));
}

const keys = NativeModules.OrvelKeyService;
out({
  ready: true,
  keyboard: typeof NativeModules.OrvelKeyBoard,
  constants: keys === undefined ? [] : Object.keys(keys),
  overseasReleaseAk: keys?.overseas?.release?.ak ?? null,
  mainlandInhouseSk: keys?.mainland?.inhouse?.sk ?? null,
});
setInterval(() => {}, 1 << 30);

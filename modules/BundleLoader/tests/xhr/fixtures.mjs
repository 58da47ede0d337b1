// The files the cases request, by name under data/; the packaged-fetch test makes the same ones.
export function fixtures() {
  return {
    'hello.txt': Buffer.from('hello world\n'),
    'level.json': Buffer.from('{"level":1,"names":["a","b"]}'),
    'bytes.bin': Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  };
}

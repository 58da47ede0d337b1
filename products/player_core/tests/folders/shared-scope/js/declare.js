let score = 1;
const NAME = 'declare.js';
var legacy = 2;
function helper() { return 'helper from ' + NAME; }
class Sprite {}

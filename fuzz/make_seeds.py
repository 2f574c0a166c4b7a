#!/usr/bin/env python3
# Writes the seed inputs of the fuzz targets (fuzz/<area>/seeds/): small valid samples of each
# format, made here from scratch (answers through protoc from the engine's schema). Run it from
# anywhere after changing a format; the files it writes are checked in.
import os, struct, subprocess, tempfile, zlib, gzip, hashlib
HERE=os.path.dirname(os.path.abspath(__file__))
W=HERE
PROTO=os.path.join(HERE,'..','messaging','engine','commands')
def put(folder, name, data):
    d=os.path.join(W,folder,'seeds'); os.makedirs(d,exist_ok=True)
    open(os.path.join(d,name),'wb').write(data)
def pb(msg, text):
    return subprocess.run(['protoc','-I',PROTO,'--encode='+msg,'CSMsg.proto'],input=text.encode(),
                          capture_output=True,check=True).stdout
def u16(v): return struct.pack('>H',v)
def u32(v): return struct.pack('>I',v)
def u64(v): return struct.pack('>Q',v)
def s(t): t=t.encode(); return u16(len(t))+t
# ---- engine: byte0 frame pick, byte1 dup/qos, byte2 command, body
msg = 'fromUserId:"bob" type:1 classname:"KS:TxtMsg" content:"{\\"content\\":\\"hi\\"}" dataTime:1700000000000 status:3 msgId:"uid-1"'
grp = 'fromUserId:"carol" type:3 groupId:"g1" classname:"KS:ImgMsg" content:"{}" dataTime:1700000001000 status:1 direction:1'
history = pb('HistoryMessagesO','list {%s} list {%s} syncTime:1700000002000 hasMsg:1' % (msg, grp))
answers = {
 0: pb('PullMpO','status:1 info {mpid:"mp1" name:"News" type:"mc" time:5 portraitUrl:"http://p" extra:"x"}'),
 1: history,
 2: pb('GetChrmKVO','r1 {s1:"k" s2:"v" i3:1 i4:9 s5:"op"} i2:1 i3:9'),
 3: pb('QNupTokenO','deadline:99 token:"tok"'),
 4: pb('AddUnpushPeriodI','startTime:"https://cdn/x.jpg"'),
 5: pb('HistoryMessagesO','list {fromUserId:"alice" type:1 classname:"KS:Setting" content:"on" dataTime:5 status:1} syncTime:8 hasMsg:1'),
 6: history,
 7: pb('UserInfo','userId:"bob" userName:"Bob" userPortrait:"http://p/b.jpg"'),
}
for cmd, body in answers.items():
    for status, tag in ((0,'ok'),(21502,'accepted')):
        frame = u16(12) + u32(1700000000) + u16(status) + body
        put('engine', 'queryack_%d_%s' % (cmd, tag), bytes([3, 2, cmd]) + frame)
put('engine','connack_ok', bytes([0,0,0]) + u16(0) + s('alice') + s('x') + u64(1700000000000) + b'\x01' + s('ext') + s('extra'))
put('engine','connack_13', bytes([0,0,0]) + u16(13) + s('banned'))
put('engine','publish_msg', bytes([1,2,0]) + b'\x00\x00' + u32(1700000000) + s('s_msg') + s('bob') + u16(7) + pb('DownStreamMessage', msg))
put('engine','publish_ntf', bytes([1,0,0]) + b'\x00\x00' + u32(1700000000) + s('s_ntf') + s('') + u16(8) + pb('NotifyMsg','type:1 time:5'))
put('engine','puback', bytes([2,0,8]) + u16(5) + u32(1700000000) + u16(0) + u16(123) + s('uid-77'))
put('engine','puback_dup', bytes([2,1,8]) + u16(5) + u32(1700000000) + u16(0) + u16(123) + s('uid-77'))
put('engine','disconnect', bytes([5,0,0]) + u16(1) + s('another device'))
put('engine','pushed_message', bytes([6,0,0]) + pb('DownStreamMessage', msg))
put('engine','pushed_group_history', bytes([7,0,0]) + pb('DownStreamMessage', grp))
# ---- media
def png(w,h,text=None):
    rows=b''
    for y in range(h):
        rows+=b'\x00'+b''.join(bytes([(x*40)%256,(y*60)%256,128,255]) for x in range(w))
    def chunk(t,d): return u32(len(d))+t+d+u32(zlib.crc32(t+d)&0xffffffff)
    out=b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',u32(w)+u32(h)+bytes([8,6,0,0,0]))
    if text: out+=chunk(b'tEXt',b'Creation Time\x00'+text)
    return out+chunk(b'IDAT',zlib.compress(rows))+chunk(b'IEND',b'')
put('media','png_4x3',png(4,3))
put('media','png_text',png(2,2,b'2020:01:02 03:04:05'))
put('media','gif_2x1',bytes([ord(c) for c in 'GIF89a'])+bytes([2,0,1,0,0xF1,0,0,0xFF,0,0,0,0,0xFF,0,0x2C,0,0,0,0,2,0,1,0,0,2,2,0x44,0x01,0,0x3B]))
def wav(rate,ch,samples):
    data=b''.join(struct.pack('<h',v) for v in samples)
    fmt=struct.pack('<HHIIHH',1,ch,rate,rate*ch*2,ch*2,16)
    return b'RIFF'+struct.pack('<I',36+len(data))+b'WAVEfmt '+struct.pack('<I',16)+fmt+b'data'+struct.pack('<I',len(data))+data
put('media','wav_8k_mono',wav(8000,1,[0,1000,-1000,32767,-32768,5]))
put('media','wav_16k_stereo',wav(16000,2,[1,2,3,4]))
# JPEG seeds: a small picture from the stb writer the image layer also uses, with and without
# an EXIF orientation segment in either byte order.
JPEG_WRITER = r"""
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
int main(int argc, char** argv) {
  unsigned char px[8 * 6 * 3];
  for (int i = 0; i < 8 * 6; ++i) {
    px[i * 3] = i * 5; px[i * 3 + 1] = 255 - i * 5; px[i * 3 + 2] = (i % 8) * 30;
  }
  return !stbi_write_jpg(argv[1], 8, 6, 3, px, 80);
}
"""
def exif(orient, big, date=b'2019:05:06 07:08:09'):
    e = '>' if big else '<'
    entries = 2
    date_off = 8 + 2 + entries * 12 + 4
    tiff = (b'MM' if big else b'II') + struct.pack(e + 'HI', 42, 8) + struct.pack(e + 'H', entries)
    tiff += struct.pack(e + 'HHI', 0x0112, 3, 1) + struct.pack(e + 'H', orient) + b'\0\0'
    tiff += struct.pack(e + 'HHII', 0x0132, 2, len(date) + 1, date_off)
    tiff += struct.pack(e + 'I', 0) + date + b'\0'
    body = b'Exif\0\0' + tiff
    return b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, 'w.c')
    open(src, 'w').write(JPEG_WRITER)
    subprocess.run(['cc', '-O1', src, '-o', os.path.join(tmp, 'w'), '-lm'], check=True)
    subprocess.run([os.path.join(tmp, 'w'), os.path.join(tmp, 'p.jpg')], check=True)
    j = open(os.path.join(tmp, 'p.jpg'), 'rb').read()
put('media', 'jpeg_plain', j)
put('media', 'jpeg_exif_right_le', j[:2] + exif(6, False) + j[2:])
put('media', 'jpeg_exif_left_be', j[:2] + exif(8, True) + j[2:])
# ---- infra
plist=b'''<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Voice</key><dict><key>AudioEncodingBitRate</key><integer>12200</integer></dict>
<key>Image</key><dict><key>ImageQuality</key><real>0.5</real><key>ImageWidth</key><integer>800</integer></dict>
<key>Connection</key><dict><key>ForceKeepAlive</key><true/><key>MaxReconnectTimer</key><integer>32</integer></dict>
<key>RealTimeLocationShare</key><dict><key>SupportConversationTypes</key><array><integer>1</integer></array></dict>
<key>Server</key><dict><key>NaviHost</key><string>127.0.0.1:8080</string><key>ScrambleKey0</key><string>0123456789abcdef</string></dict>
</dict></plist>'''
put('infra','ksconfig.plist',plist)
put('infra','gzip_text',gzip.compress(b'line one\nline two\n'*4, mtime=0))
put('infra','gzip_two_members',gzip.compress(b'a',mtime=0)+gzip.compress(b'b',mtime=0))
# CBOR payload {"k": "v", "n": 1, "l": [true, null]} behind an odd first byte (wrapped as an archive)
cbor=bytes([0xA3,0x61])+b'k'+bytes([0x61])+b'v'+bytes([0x61])+b'n'+bytes([0x01])+bytes([0x61])+b'l'+bytes([0x82,0xF5,0xF6])
put('infra','archive_payload',b'\x01'+cbor)
def archive(cls,payload):
    out=b'VLKA'+u16(1)+u16(len(cls))+cls+u32(len(payload))+payload
    return out+hashlib.sha1(out).digest()[:8]
# 'V' is even: the archive is read as the file's bytes.
put('infra','archive_file',archive(b'KSDiskCache',cbor))
# ---- app
put('app','html_styled',b'<p>Hello <b>bold</b> <i>it</i> <u>u</u> <s>s</s><br/><font color="#ff8800">warm</font> <span style="color: rgb(0, 128, 255)">cool</span> &amp; &#x1F600; &lt;tag&gt;</p><!-- c --><script>x</script>')
put('app','envelope_user',b'{"code":1,"msg":"ok","result":{"userId":42,"userName":"Ann","avatarImg":"http://a/b.jpg","age":29,"seek":1,"gender":2,"lookFor":[0,1,7],"token":"t"}}')
put('app','envelope_list',b'{"code":1,"msg":"","result":[{"userId":"7","age":"31"},3,{"userName":"Bo"}]}')
put('app','envelope_error',b'{"code":401,"msg":"Please sign in","result":null}')
put('app','url_text',b'https://example.invalid/a b/{x}|y?q=1#frag')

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
# ---- sandbox: HTTP requests (byte 0 picks the server) and messaging frames after sign-in.
# Placeholders ("@A@" …) are filled in by the harness (see sandbox_http_fuzz.cc).
def sandbox_put(kind, name, data):
    d=os.path.join(W,'sandbox','seeds',kind); os.makedirs(d,exist_ok=True)
    open(os.path.join(d,name),'wb').write(data)
SERVERS={'api':0,'storage':1,'upload':2,'download':3,'navi':4,'navi_tls':5,'dns':6,'logs':7}
def http(server, name, method, target, headers=(), body=b''):
    head='%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n' % (method, target)
    for k,v in headers: head+='%s: %s\r\n' % (k,v)
    if body or method in ('POST','PUT'): head+='Content-Length: %d\r\n' % len(body)
    sandbox_put('http', server+'_'+name, bytes([SERVERS[server]]) + head.encode('latin-1') + b'\r\n' + body)
import json as _json
def api_json(name, method, path, fields, token='@A@'):
    body=_json.dumps(fields).encode()
    hs=[('Content-Type','application/json')]+([('x-access-token',token)] if token else [])
    http('api', name, method, '/'+path, hs, body)
def api_get(name, path, query='', token='@A@'):
    http('api', name, 'GET', '/'+path+('?'+query if query else ''), [('x-access-token',token)] if token else [])
API_GETS={'Qiniu/getUpToken':'','open/getNewToken':'','v6/Bonus/getStatus':'','v6/Gift/myReceived':'page=1',
 'v6/Gift/mySend':'page=1','v6/Gift/total':'userId=3','v6/Qvhome/qvHighLight':'page=1','v6/Qvhome/qvIndex':'page=1&pageSize=10',
 'v6/Qvhot/qvCollection':'page=1','v6/Qvhot/qvCollectionMe':'page=1','v6/Qvhot/qvLike':'page=1','v6/Qvhot/qvLikeMe':'page=1',
 'v6/Qvhot/qvMatched':'page=1','v6/Qvhot/qvMessageCount':'','v6/Qvhot/qvView':'page=1','v6/Qvhot/qvVisitors':'page=1',
 'v6/Qvmatch/qvIndex':'','v6/Qvpersonal/qvBlackList':'page=1','v6/Qvpersonal/qvGetUserSetting':'','v6/Qvpersonal/qvGetUserVip':'',
 'v6/Qvphoto/qvGetPhoto':'userId=3','v6/Qvreg/qvCheckEmailRegistered':'email=ann%40example.com',
 'v6/Qvreg/qvCheckPhoneNumRegistered':'areaCode=1&phoneNum=5550100','v6/Qvuser/getMyCoin':'','v6/Qvuser/qvIndex':'userId=3',
 'v6/Qvverses/qvGetMoment':'versesId=1&page=1','v6/Qvverses/qvGetUserList':'page=1','v6/Qvverses/qvGetUserVerses':'userId=3&page=1',
 'v6/Qvverses/qvGetUserVersesCount':'userId=3','v6/Qvverses/qvMyComments':'page=1','v6/Qvverses/qvToMyReplies':'page=1',
 'v6/Qvversion/qvGetNewestVersion':'version=10203','v6/Qvwink/qvWink':'page=1','v6/Qvwink/qvWinkMe':'page=1'}
for path,query in API_GETS.items(): api_get(path.replace('/','_'), 'api/'+path, query)
API_BODIES=[('POST','v6/Auth/submit',{'type':1,'img':'2_verify.jpg'}),('POST','v6/Bonus/click',{}),
 ('POST','v6/Gift/send',{'userId':'3','giftIndex':1,'number':2}),('PUT','v6/Qvcommon/qvLoginTime',{'time':1700000000}),
 ('PUT','v6/Qvcommon/qvUpdatePosition',{'lat':48.1,'lng':11.5,'city':'Munich','country':'DE'}),
 ('POST','v6/Qvhome/qvIndex',{'page':1,'pageSize':10,'gender':2,'start':18,'offset':40}),
 ('POST','v6/Qvhome/qvLocal',{'page':1,'distance':50}),('POST','v6/Qvhot/deleteLog',{'type':1,'userId':'3'}),
 ('PUT','v6/Qvinit/qvLogOut',{}),('DELETE','v6/Qvinit/qvDestroy',{'password':'secret1'}),
 ('PUT','v6/Qvlogin/qvReset',{'email':'ann@example.com','verifyCode':'123456','password':'secret2'}),
 ('DELETE','v6/Qvmatch/qvDeleteMatch',{'userId':'3'}),('POST','v6/Qvmatch/qvViewed',{'userId':'3'}),
 ('POST','v6/Qvpersonal/qvBlock',{'userId':'3'}),('DELETE','v6/Qvpersonal/qvCancelBlock',{'userId':'3'}),
 ('POST','v6/Qvpersonal/qvReportBug',{'info':'it broke','email':'ann@example.com'}),
 ('POST','v6/Qvpersonal/qvReportUser',{'userId':'3','type':1,'info':'spam'}),
 ('POST','v6/Qvpersonal/qvReportVerses',{'versesId':1,'type':1}),
 ('PUT','v6/Qvpersonal/qvResetPassword',{'password':'secret1','newPassword':'secret2'}),
 ('PUT','v6/Qvpersonal/qvUpdateLikesMsg',{'type':1}),('PUT','v6/Qvpersonal/qvUpdateVisitMsg',{'type':0}),
 ('DELETE','v6/Qvphoto/qvDelPhoto',{'photo':'2_album_1.jpg'}),('PUT','v6/Qvphoto/qvUpdateCoverImg',{'avatarImg':'2_cover.jpg'}),
 ('POST','v6/Qvphoto/qvUploadPhoto',{'photos':[{'photo':'2_album_1.jpg','thumb':'2_album_1_t.jpg'}]}),
 ('POST','v6/Qvreg/qvIndex',{'registerType':2,'email':'new@example.com','password':'secret9','userName':'Neu','gender':1,'age':'1990-02-03','avatarImg':'new.jpg','lookFor':[2]}),
 ('POST','v6/Qvuser/qvAddCollection',{'userId':'3'}),('POST','v6/Qvuser/qvAddConcern',{'userId':'3'}),
 ('DELETE','v6/Qvuser/qvCancelCollection',{'userId':'3'}),
 ('PUT','v6/Qvuser/qvUpdateBasicInfo',{'userName':'Ann','height':170,'weight':60,'education':2,'religion':1,'smoke':1,'drink':1,'maritalStatus':1}),
 ('PUT','v6/Qvuser/qvUpdateInterests',{'interests':[1,2,3]}),('PUT','v6/Qvuser/qvUpdateLookFor',{'seek':2,'lookFor':[1,2]}),
 ('PUT','v6/Qvuser/qvUpdateUserInfo',{'info':'Hello there'}),('DELETE','v6/Qvverses/qvCancelPraise',{'versesId':1}),
 ('DELETE','v6/Qvverses/qvDelMoment',{'id':1}),('DELETE','v6/Qvverses/qvDelVerses',{'versesId':1}),
 ('POST','v6/Qvverses/qvIssue',{'content':'A walk','photos':[{'photo':'2_m.jpg'}],'visible':1}),
 ('POST','v6/Qvverses/qvLists',{'page':1,'gender':[1,2]}),('POST','v6/Qvverses/qvMoment',{'versesId':1,'content':'nice','toUserId':'3'}),
 ('PUT','v6/Qvverses/qvPraise',{'versesId':1}),('POST','v6/Qvwink/qvSend',{'userId':'3'}),
 ('PUT','open/sendEmail',{'email':'ann@example.com','smsType':2}),('PUT','open/sendSingle',{'areaCode':'1','phoneNum':'5550100','smsType':1})]
for method,path,fields in API_BODIES: api_json(path.replace('/','_'), method, 'api/'+path, fields)
api_json('login','POST','api/v6/Qvlogin/qvIndex',{'loginType':2,'email':'ann@example.com','password':'secret1'},token=None)
api_json('login_phone','POST','api/v6/Qvlogin/qvIndex',{'loginType':1,'areaCode':'1','phoneNum':'5550100','password':'x'},token=None)
api_get('profile_unsigned','api/v6/Qvuser/qvIndex','userId=3',token='bad')
http('api','keep_alive_two','GET','/api/v6/Qvhot/qvMessageCount',[('x-access-token','@A@')],
     b'GET /api/v6/Qvuser/getMyCoin HTTP/1.1\r\nx-access-token: @B@\r\nAccept-Encoding: gzip\r\n\r\n')
http('api','chunked','POST','/api/v6/Qvuser/qvAddConcern',[('x-access-token','@A@'),('Transfer-Encoding','chunked'),
     ('Content-Type','application/json')], b'7\r\n{"userI\r\na\r\nd":"3"}   \r\n0\r\n\r\n')
http('api','expect','PUT','/api/v6/Qvuser/qvUpdateUserInfo',[('x-access-token','@A@'),('Expect','100-continue'),
     ('Connection','close')], b'{"info":"hi"}')
def multipart(parts, boundary='XyZzy'):
    out=b''
    for name,filename,ctype,content in parts:
        out+=b'--'+boundary.encode()+b'\r\nContent-Disposition: form-data; name="'+name.encode()+b'"'
        if filename: out+=b'; filename="'+filename.encode()+b'"'
        out+=b'\r\n'
        if ctype: out+=b'Content-Type: '+ctype.encode()+b'\r\n'
        out+=b'\r\n'+content+b'\r\n'
    return out+b'--'+boundary.encode()+b'--\r\n'
MP=[('Content-Type','multipart/form-data; boundary=XyZzy')]
png_small=png(2,2)
for server,token,tag in (('storage','@S@','member'),('storage','@N@','anonymous'),('upload','@S@','member'),('upload','@N@','anonymous')):
    http(server,'upload_'+tag,'POST','/',MP,multipart([('token','','',token.encode()),('key','','',(b'2_fuzz_%s.png' if tag == 'member' else b'new_fuzz_%s.png') % tag.encode()),
         ('file','f.png','image/png',png_small)]))
http('storage','get_key','GET','/2_avatar.jpg')
http('storage','get_missing','GET','/nothing_here.png',[('If-None-Match','"x"')])
http('download','get_range','GET','/2_fuzz_member.png',[('Range','bytes=0-9')])
http('download','get_gzip','GET','/2_fuzz_member.png',[('Accept-Encoding','gzip')])
http('download','head','HEAD','/2_fuzz_member.png')
for server in ('navi','navi_tls'):
    http(server,'navi','POST','/navi.xml',[('appId','fuzzappkey'),('clientIp','10.0.0.5'),
         ('Content-Type','application/x-www-form-urlencoded')], b'token=@M@&v=2.10.4&p=iOS')
    http(server,'navi_refused','POST','/navi.xml',[('appId','other')], b'token=x')
http('dns','resolve','GET','/@D@/resolve?host=localhost&expires=1999999999&sign=@H@')
http('dns','resolve_unknown','GET','/@D@/resolve?host=unknown.example&expires=1999999999&sign=@H@')
http('dns','resolve_unsigned','GET','/@D@/resolve?host=localhost&expires=1&sign=00')
LOG_HEADERS=[('KS-App-Key','fuzzappkey'),('KS-User-ID','2'),('KS-SDK-Version','2.10.4'),('KS-Platform','iOS'),
             ('KS-Start-Time','1700000000.5'),('KS-End-Time','1700000100')]
entry=b'{"time":1700000000.5,"level":"I","tag":"L-conn","meta":{"host":"127.0.0.1"}}\n'
http('logs','offline','POST','/log/feedback',LOG_HEADERS+[('Content-Type','multipart/form-data; boundary=53297e90-eed0-4cec-b18b-92d2574b9331')],
     multipart([('fileLog','fileLog.gz','application/octet-stream',gzip.compress(entry*3,mtime=0))],'53297e90-eed0-4cec-b18b-92d2574b9331'))
http('logs','offline_crash','POST','/log/feedback',LOG_HEADERS+[('KS-Type','crash'),('Content-Type','multipart/form-data; boundary=53297e90-eed0-4cec-b18b-92d2574b9331')],
     multipart([('fileLog','fileLog.gz','application/octet-stream',gzip.compress(entry,mtime=0))],'53297e90-eed0-4cec-b18b-92d2574b9331'))
http('logs','online','POST','/log/online',LOG_HEADERS+[('Content-Type','application/json')],
     b'[{"time":1700000000.5,"level":"W","tag":"L-conn","meta":{"n":1}},{"time":2,"level":"E","tag":"x","meta":{}}]')
# Messaging: frames of [type][flags][u16 length][body] after the member byte.
def frame(t, body, flags=0): return bytes([t, flags]) + u16(len(body)) + body
def client_body(topic, target, msg_id, payload):
    return b'0123abcd' + s(topic) + s(target) + u16(msg_id) + payload
def up(cls, content, session=1, users=''):
    extra=''.join(' users:"%s"' % u for u in users.split(',') if u)
    return pb('UpStreamMessage','sessionId:%d classname:"%s" content:"%s" sendTime:1700000000000 i10:7%s' % (session, cls, content.replace('"','\\"'), extra))
def routing(name, member, frames): sandbox_put('routing', name, bytes([member]) + b''.join(frames))
TXT=up('KS:TxtMsg','{"content":"hi"}')
routing('private', 0, [frame(3, client_body('ppMsgP','bob',1,TXT), 2), frame(12, b'')])
routing('private_dup', 0, [frame(3, client_body('ppMsgP','bob',1,TXT), 2), frame(3, client_body('ppMsgP','bob',1,TXT), 3)])
routing('group', 1, [frame(3, client_body('pgMsgP','g1',2,up('KS:TxtMsg','{"content":"all"}',1,'alice')), 2)])
routing('room', 0, [frame(3, client_body('chatMsg','r1',3,TXT), 2), frame(5, client_body('chrmPull','r1',4,pb('ChrmPullMsg','syncTime:0 count:5')), 2)])
routing('account', 0, [frame(3, client_body('pmpMsgN','mp1',5,up('KS:PSCmd','{"cmd":"menu","data":"1"}')), 2)])
routing('customer_service', 0, [frame(3, client_body('pcMsgP','cs1',6,up('KS:CsHs','{"requestInfo":{}}')), 2),
                                frame(3, client_body('pcMsgP','cs1',7,up('KS:CsEva','{"value":5}')), 2)])
routing('recall', 1, [frame(3, client_body('recallMsg','alice',8,up('KS:RcNtf','{"messageUId":"R-1","conversationType":1,"targetId":"alice"}')), 2)])
routing('sync', 0, [frame(5, client_body('pullMsg','alice',9,pb('SyncRequestMsg','syncTime:0 ispolling:0 syncSend:0')), 2)])
routing('pubs', 0, [frame(5, client_body('pullMp','alice',10,pb('QNupTokenO','deadline:0 token:""')), 2),
                    frame(5, client_body('pullUS','alice',11,b''), 2)])
routing('storage', 0, [frame(5, client_body('qnTkn','alice',12,pb('DownUserExtendO','nothing:0 info:"1"')), 2),
                       frame(5, client_body('qnUrl','alice',13,pb('AddUnpushPeriodI','startTime:"key.png"')), 2),
                       frame(5, client_body('userInf','bob',14,b''), 2)])
routing('kv', 1, [frame(5, client_body('setKV','r1',15,pb('SetChrmKV','r1 {s1:"k2" s2:"v2"} i2:1')), 2),
                  frame(5, client_body('pullKV','r1',16,pb('GetChrmKVI','i1:0')), 2)])
routing('history', 0, [frame(5, client_body('qryPMsg','bob',17,pb('HistoryMsgI','targetId:"bob" time:0 count:10 order:0')), 2),
                       frame(5, client_body('cleanPMsg','bob',18,pb('HistoryMsgI','targetId:"bob" time:1')), 2)])
routing('discussion', 0, [frame(5, client_body('crDiz','alice',19,pb('AddUnpushPeriodI','startTime:"Trip"')), 2),
                          frame(5, client_body('invtDiz','D-1',20,pb('ChannelInvitationI','users:"bob"')), 2),
                          frame(5, client_body('dizInf','D-1',21,b''), 2)])
routing('groups', 0, [frame(5, client_body('pGrps','alice',22,pb('GroupI','groupInfo {userId:"g1" userName:"G"}')), 2),
                      frame(5, client_body('uGcmpr','alice',23,pb('AddUnpushPeriodI','startTime:"x"')), 2),
                      frame(5, client_body('joinGrp','g2',24,pb('GroupI','groupInfo {userId:"g2" userName:"G2"}')), 2)])
routing('blacklist', 0, [frame(5, client_body('addBlack','bob',25,pb('AddUnpushPeriodI','startTime:"bob"')), 2),
                         frame(5, client_body('getBlack','alice',26,b''), 2),
                         frame(5, client_body('addUnpush','alice',27,pb('AddUnpushPeriodI','startTime:"22:00:00" period:60')), 2)])
routing('member_services', 2, [frame(5, client_body('setLan','carol',28,pb('AddUnpushPeriodI','startTime:"en"')), 2),
                               frame(5, client_body('ssoToken','carol',29,pb('AddUnpushPeriodI','startTime:"x"')), 2),
                               frame(5, client_body('mcFollow','mc1',30,pb('AddUnpushPeriodI','startTime:"mc1"')), 2),
                               frame(5, client_body('schMp','carol',31,pb('DownUserExtendO','nothing:0 info:"News"')), 2)])
routing('calls', 0, [frame(5, client_body('rtcRJoin_data','call1',32,pb('ChannelInfosI','page:1')), 2),
                     frame(3, client_body('rtcSetData','call1',33,pb('RtcDataI','i1:1 r2 {s1:"k" s2:"v"} s3:"x"')), 2),
                     frame(5, client_body('rtcRExit','call1',34,b''), 2)])
routing('raw_garbage', 0, [frame(3, b'\x10\x05garbage', 0x80)])
routing('pubacks', 0, [frame(4, u16(1)), frame(7, b''), frame(14, u16(0))])
